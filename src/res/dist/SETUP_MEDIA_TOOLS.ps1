# Fetches the media tools that ZORVEK CLEANER drives (yt-dlp, ffmpeg, ffprobe, deno) into the
# "media-tools" folder beside this script.
#
# Every file comes over HTTPS from its publisher's own release and is checked against the
# SHA-256 checksum list that the same release carries. Nothing downloaded is run or unpacked
# before its checksum matches. yt-dlp, ffmpeg and ffprobe are required: a failure there stops
# the setup with a nonzero exit code and leaves them as they were. deno is optional (yt-dlp runs
# without it, with fewer YouTube formats): a deno failure is reported and the setup still ends
# with exit code 0. Exit code 0 means yt-dlp, ffmpeg and ffprobe are present.
#
# -Mode Update (the default) fetches yt-dlp and deno only when their publisher's latest release
# is newer than the installed one, and ffmpeg/ffprobe only when missing; -Mode Reinstall fetches
# everything. -Channel nightly takes yt-dlp from its nightly builds.

param(
    [ValidateSet('Update', 'Reinstall')][string]$Mode = 'Update',
    [ValidateSet('stable', 'nightly')][string]$Channel = 'stable'
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2.0

# Repository is the GitHub project; an empty Tag means the project's "latest" release, which is
# followed once to its own tag. The ffmpeg builds publish under a tag that is itself named
# "latest" and is made anew every day.
$YtDlp = @{ Name = 'yt-dlp'; Repository = 'yt-dlp/yt-dlp'; Tag = ''
            Sums = 'SHA2-256SUMS'; File = 'yt-dlp.exe' }
# The nightly builds are published the same way, in a repository of their own.
$YtDlpNightly = @{ Name = 'yt-dlp'; Repository = 'yt-dlp/yt-dlp-nightly-builds'; Tag = ''
                   Sums = 'SHA2-256SUMS'; File = 'yt-dlp.exe' }
$Ffmpeg = @{ Name = 'ffmpeg'; Repository = 'BtbN/FFmpeg-Builds'; Tag = 'latest'
             Sums = 'checksums.sha256'; File = 'ffmpeg-master-latest-win64-gpl.zip' }
$Deno = @{ Name = 'deno'; Repository = 'denoland/deno'; Tag = ''
           Sums = 'deno-x86_64-pc-windows-msvc.zip.sha256sum'; File = 'deno-x86_64-pc-windows-msvc.zip' }

# The program reads this output as UTF-8, whatever the console's code page is.
$StdOut = [Console]::OpenStandardOutput()
$Utf8 = New-Object System.Text.UTF8Encoding $false

function Say([string]$Text) {
    $bytes = $Utf8.GetBytes($Text + "`r`n")
    $StdOut.Write($bytes, 0, $bytes.Length)
    $StdOut.Flush()
}

function Fail([string]$Text) {
    Say "ERROR: $Text"
    exit 1
}

# The checksum rule. Publishers write their lists in two layouts: "<hash>  <name>" lines
# (yt-dlp's SHA2-256SUMS, the ffmpeg builds' checksums.sha256) and Get-FileHash | Format-List
# output, a "Hash : <HASH>" line followed by a "Path : <full path>" line (deno). -match ignores
# case, so either case of hex digits is accepted. tests/setup_script/checksum_rule_test.py runs
# these lines, as they stand here, on fixtures in each publisher's layout.
$SumsLinePattern = '^([0-9a-f]{64}) [ *](.+)$'
$ListHashPattern = '^Hash\s*:\s*([0-9a-f]{64})$'
$ListPathPattern = '^Path\s*:\s*(.+)$'

function Leaf-Name([string]$Path) {
    return ($Path -split '[\\/]')[-1]
}

function Expected-Hash([string]$SumsText, [string]$FileName) {
    $listedHash = $null
    foreach ($raw in ($SumsText -split "`n")) {
        $line = $raw.Trim()
        if ($line -match $SumsLinePattern -and (Leaf-Name $Matches[2]) -eq $FileName) { return $Matches[1].ToLowerInvariant() }
        if ($line -match $ListHashPattern) { $listedHash = $Matches[1] }
        elseif ($line -match $ListPathPattern -and $listedHash -and (Leaf-Name $Matches[1]) -eq $FileName) { return $listedHash.ToLowerInvariant() }
    }
    return $null
}

# The update rule. A version is the run of dot-separated numbers in a tool's version text or
# release tag: "2025.01.15" (yt-dlp), "2025.01.15.232755" (a nightly), "deno 2.1.4 (stable, ...)"
# and "v2.1.4" (deno). A tool is fetched when it is missing, on a reinstall, or when the latest
# release is newer than the installed one; a latest release without a version is never newer,
# an installed tool that names none always older. ffmpeg is given no release to compare, so an
# installed one is kept. tests/setup_script/update_rule_test.py runs these lines on fixtures.
function Version-Numbers([string]$Text) {
    if ($Text -match '(\d+(\.\d+)+)') { return ,([int64[]]($Matches[1] -split '\.')) }
    return $null
}

function Is-Newer([string]$Latest, [string]$Installed) {
    $new = Version-Numbers $Latest
    $old = Version-Numbers $Installed
    if ($null -eq $new) { return $false }
    if ($null -eq $old) { return $true }
    for ($i = 0; $i -lt [Math]::Max($new.Count, $old.Count); $i++) {
        $a = 0; if ($i -lt $new.Count) { $a = $new[$i] }
        $b = 0; if ($i -lt $old.Count) { $b = $old[$i] }
        if ($a -ne $b) { return $a -gt $b }
    }
    return $false
}

function Wants-Fetch([string]$Mode, [bool]$Present, [string]$Installed, [string]$Latest) {
    if ($Mode -eq 'Reinstall' -or -not $Present) { return $true }
    if (-not $Latest) { return $false }
    return Is-Newer $Latest $Installed
}

function Fetch([string]$Url, [string]$Target) {
    if (-not $Url.StartsWith('https://')) { throw "Refusing a download that is not HTTPS: $Url" }
    Invoke-WebRequest -Uri $Url -OutFile $Target -UseBasicParsing -MaximumRedirection 10
}

# Where "latest" leads now: the tag at the end of the release page it redirects to.
function Latest-Tag([string]$Repository) {
    $request = [System.Net.WebRequest]::Create("https://github.com/$Repository/releases/latest")
    $request.Method = 'HEAD'
    $response = $request.GetResponse()
    try { $path = $response.ResponseUri.AbsolutePath } finally { $response.Close() }
    if ($path -notmatch '/releases/tag/([A-Za-z0-9._+-]+)$') { throw "Could not find the latest $Repository release." }
    return $Matches[1]
}

function Release-Tag($Item) {
    if ($Item.Tag) { return $Item.Tag }
    return Latest-Tag $Item.Repository
}

# The first line a tool prints for its version; empty when it is missing or does not answer.
function Installed-Version([string]$Exe, [string]$Argument) {
    if (-not (Test-Path -LiteralPath $Exe -PathType Leaf)) { return '' }
    try { return [string](& $Exe $Argument 2>$null | Select-Object -First 1) } catch { return '' }
}

# The checksum list and the file come from one release; the file is kept only if it matches.
function Fetch-Once($Item, [string]$Tag) {
    $base = "https://github.com/$($Item.Repository)/releases/download/$tag"
    $sumsFile = Join-Path $Work ($Item.Name + '.sha256')
    $target = Join-Path $Work $Item.File
    Say "Downloading the $($Item.Name) checksum list (release $tag)..."
    try { Fetch "$base/$($Item.Sums)" $sumsFile } catch { throw "Could not download the $($Item.Name) checksum list: $($_.Exception.Message)" }
    $expected = Expected-Hash (Get-Content -LiteralPath $sumsFile -Raw) $Item.File
    if (-not $expected) { throw "The $($Item.Name) checksum list of release $tag has no entry for $($Item.File)." }
    Say "Downloading $($Item.File)..."
    try { Fetch "$base/$($Item.File)" $target } catch { throw "Could not download $($Item.File): $($_.Exception.Message)" }
    $actual = (Get-FileHash -LiteralPath $target -Algorithm SHA256).Hash.ToLowerInvariant()
    if ($actual -ne $expected) {
        Remove-Item -LiteralPath $target -Force
        throw "Checksum mismatch for $($Item.File) of release ${tag}: expected $expected, got $actual."
    }
    Say "Checksum verified for $($Item.File)."
    return $target
}

# A release can be replaced between the two downloads (a 404, a list of another build, a
# mismatch): the pair is fetched once more, from the release "latest" leads to then.
function Fetch-Verified($Item, [string]$Tag) {
    try {
        return Fetch-Once $Item $Tag
    } catch {
        Say "$($_.Exception.Message) Trying once more in 20 seconds..."
    }
    Start-Sleep -Seconds 20
    return Fetch-Once $Item (Release-Tag $Item)
}

# The new file is copied beside the old one first and then takes its place in one step, so the
# old one stays until the new one is in place. A yt-dlp.exe still running or held open is
# waited for, and if it stays in use the installed one is kept.
function Place-Tool([string]$Source, [string]$Name) {
    $target = Join-Path $Tools $Name
    $incoming = "$target.new"
    $previous = "$target.old"
    Copy-Item -LiteralPath $Source -Destination $incoming -Force
    for ($attempt = 1; ; $attempt++) {
        try {
            Remove-Item -LiteralPath $previous -Force -ErrorAction SilentlyContinue
            if (Test-Path -LiteralPath $target) { [System.IO.File]::Replace($incoming, $target, $previous) }
            else { [System.IO.File]::Move($incoming, $target) }
            break
        } catch {
            if ($attempt -ge 15) {
                Remove-Item -LiteralPath $incoming -Force -ErrorAction SilentlyContinue
                throw "$Name stayed in use, so the installed one is kept. Close what uses it and update again."
            }
            Say "$Name is in use; trying again in 2 seconds..."
            Start-Sleep -Seconds 2
        }
    }
    Remove-Item -LiteralPath $previous -Force -ErrorAction SilentlyContinue
}

# The one file of that name in an unpacked archive.
function Find-In([string]$Folder, [string]$Name) {
    $found = @(Get-ChildItem -LiteralPath $Folder -Recurse -Filter $Name | Where-Object { -not $_.PSIsContainer })
    if ($found.Count -eq 0) { throw "The archive does not hold $Name." }
    return $found[0].FullName
}

function Unpack([string]$Archive, [string]$Name) {
    $folder = Join-Path $Work $Name
    Say "Unpacking $Name..."
    Expand-Archive -LiteralPath $Archive -DestinationPath $folder -Force
    return $folder
}

try {
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
} catch {
    Say 'Could not require TLS 1.2; the system default is used.'
}

$ScriptDir = Split-Path -Parent $MyInvocation.MyCommand.Path
$Tools = Join-Path $ScriptDir 'media-tools'

# Checked before anything is downloaded: a copy under Program Files cannot be written without
# administrator rights, and the tools must sit beside the program.
try {
    [System.IO.Directory]::CreateDirectory($Tools) | Out-Null
    $probe = Join-Path $Tools ('write-test-' + [guid]::NewGuid().ToString('N'))
    [System.IO.File]::WriteAllBytes($probe, [byte[]]@())
    [System.IO.File]::Delete($probe)
} catch {
    Fail ("Setup cannot write to the folder `"$ScriptDir`". Windows protects folders such as Program Files. " +
          'Copy the whole ZORVEK CLEANER folder to a folder of your own, such as Documents or the Desktop, ' +
          'then start ZORVEK CLEANER from there and run the tool setup again.')
}

$Work = Join-Path ([System.IO.Path]::GetTempPath()) ('zorvek-media-tools-' + [guid]::NewGuid().ToString('N'))
$InUse = $null

try {
    try {
        [System.IO.Directory]::CreateDirectory($Work) | Out-Null
        # Held without sharing while setup runs: ZORVEK CLEANER removes work folders that a
        # cancelled setup left behind, and leaves alone one whose marker is held.
        $InUse = [System.IO.File]::Open((Join-Path $Work 'in-use'), 'CreateNew', 'Write', 'None')
        Say "Working folder: $Work"

        $ytDlp = $YtDlp
        if ($Channel -eq 'nightly') { $ytDlp = $YtDlpNightly }
        $ytDlpTarget = Join-Path $Tools 'yt-dlp.exe'
        $installed = Installed-Version $ytDlpTarget '--version'
        $tag = Release-Tag $ytDlp
        if (Wants-Fetch $Mode (Test-Path -LiteralPath $ytDlpTarget -PathType Leaf) $installed $tag) {
            $ytDlpExe = Fetch-Verified $ytDlp $tag
            Say "Placing yt-dlp $tag into $Tools..."
            Place-Tool $ytDlpExe 'yt-dlp.exe'
        } else {
            Say "yt-dlp $installed is up to date ($($ytDlp.Repository) $tag)."
        }

        $ffmpegPresent = (Test-Path -LiteralPath (Join-Path $Tools 'ffmpeg.exe') -PathType Leaf) -and
                         (Test-Path -LiteralPath (Join-Path $Tools 'ffprobe.exe') -PathType Leaf)
        if (Wants-Fetch $Mode $ffmpegPresent '' '') {
            $ffmpegZip = Fetch-Verified $Ffmpeg (Release-Tag $Ffmpeg)
            # Only verified archives are unpacked; unpacking runs nothing.
            $ffmpegDir = Unpack $ffmpegZip 'ffmpeg'
            $ffmpegExe = Find-In $ffmpegDir 'ffmpeg.exe'
            $ffprobeExe = Find-In $ffmpegDir 'ffprobe.exe'
            Say "Placing ffmpeg and ffprobe into $Tools..."
            Place-Tool $ffmpegExe 'ffmpeg.exe'
            Place-Tool $ffprobeExe 'ffprobe.exe'
        } else {
            Say 'ffmpeg and ffprobe are installed; only a reinstall fetches them again.'
        }
        foreach ($name in 'yt-dlp.exe', 'ffmpeg.exe', 'ffprobe.exe') {
            if (-not (Test-Path -LiteralPath (Join-Path $Tools $name) -PathType Leaf)) { throw "$name is missing after setup." }
        }
    } catch {
        Fail $_.Exception.Message
    }

    try {
        $denoTarget = Join-Path $Tools 'deno.exe'
        $installed = Installed-Version $denoTarget '--version'
        $tag = Release-Tag $Deno
        if (Wants-Fetch $Mode (Test-Path -LiteralPath $denoTarget -PathType Leaf) $installed $tag) {
            $denoZip = Fetch-Verified $Deno $tag
            $denoExe = Find-In (Unpack $denoZip 'deno') 'deno.exe'
            Place-Tool $denoExe 'deno.exe'
            Say 'deno is ready.'
        } else {
            Say "deno is up to date ($tag)."
        }
    } catch {
        Say "WARNING: deno could not be installed: $($_.Exception.Message)"
        Say ('yt-dlp, ffmpeg and ffprobe are installed. YouTube downloads may be limited without deno; ' +
             'run the tool setup again later to add it.')
    }

    Say 'Media tools are ready.'
    exit 0
} finally {
    if ($InUse) { $InUse.Dispose() }
    if (Test-Path -LiteralPath $Work) { Remove-Item -LiteralPath $Work -Recurse -Force -ErrorAction SilentlyContinue }
}
