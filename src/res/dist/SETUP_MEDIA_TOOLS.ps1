# Fetches the media tools that ZORVEK CLEANER drives (yt-dlp, ffmpeg, ffprobe, deno) into the
# "media-tools" folder beside this script.
#
# Every file comes over HTTPS from its publisher's own release and is checked against the
# SHA-256 checksum list that the same release carries. Nothing downloaded is run or unpacked
# before its checksum matches. yt-dlp, ffmpeg and ffprobe are required: a failure there stops
# the setup with a nonzero exit code and leaves them as they were. deno is optional (yt-dlp runs
# without it, with fewer YouTube formats): a deno failure is reported and the setup still ends
# with exit code 0. Exit code 0 means yt-dlp, ffmpeg and ffprobe are present.

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2.0

# Repository is the GitHub project; an empty Tag means the project's "latest" release, which is
# followed once to its own tag. The ffmpeg builds publish under a tag that is itself named
# "latest" and is made anew every day.
$YtDlp = @{ Name = 'yt-dlp'; Repository = 'yt-dlp/yt-dlp'; Tag = ''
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

# The checksum list and the file come from one release; the file is kept only if it matches.
function Fetch-Once($Item) {
    $tag = $Item.Tag
    if (-not $tag) { $tag = Latest-Tag $Item.Repository }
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
function Fetch-Verified($Item) {
    try {
        return Fetch-Once $Item
    } catch {
        Say "$($_.Exception.Message) Trying once more in 20 seconds..."
    }
    Start-Sleep -Seconds 20
    return Fetch-Once $Item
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

        $ytDlpExe = Fetch-Verified $YtDlp
        $ffmpegZip = Fetch-Verified $Ffmpeg
        # Only verified archives are unpacked; unpacking runs nothing.
        $ffmpegDir = Unpack $ffmpegZip 'ffmpeg'
        $ffmpegExe = Find-In $ffmpegDir 'ffmpeg.exe'
        $ffprobeExe = Find-In $ffmpegDir 'ffprobe.exe'

        Say "Moving yt-dlp, ffmpeg and ffprobe into $Tools..."
        Move-Item -LiteralPath $ytDlpExe -Destination (Join-Path $Tools 'yt-dlp.exe') -Force
        Move-Item -LiteralPath $ffmpegExe -Destination (Join-Path $Tools 'ffmpeg.exe') -Force
        Move-Item -LiteralPath $ffprobeExe -Destination (Join-Path $Tools 'ffprobe.exe') -Force
        foreach ($name in 'yt-dlp.exe', 'ffmpeg.exe', 'ffprobe.exe') {
            if (-not (Test-Path -LiteralPath (Join-Path $Tools $name) -PathType Leaf)) { throw "$name is missing after setup." }
        }
    } catch {
        Fail $_.Exception.Message
    }

    try {
        $denoZip = Fetch-Verified $Deno
        $denoExe = Find-In (Unpack $denoZip 'deno') 'deno.exe'
        Move-Item -LiteralPath $denoExe -Destination (Join-Path $Tools 'deno.exe') -Force
        Say 'deno is ready.'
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
