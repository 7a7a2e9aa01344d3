# Fetches the media tools that ZORVEK CLEANER drives (yt-dlp, ffmpeg, ffprobe, deno) into the
# "media-tools" folder beside this script.
#
# Every file comes over HTTPS from its publisher's own release location and is checked against the
# SHA-256 checksum file that the same publisher releases with it. Nothing downloaded is run or
# unpacked before its checksum matches; a mismatch or a missing checksum stops the setup with a
# nonzero exit code and leaves "media-tools" as it was. The tools are moved into place only after
# every check passed. Exit code 0 means yt-dlp, ffmpeg and ffprobe are present.

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2.0

$Downloads = @(
    @{ Name = 'yt-dlp'
       Url = 'https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp.exe'
       Sums = 'https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS'
       File = 'yt-dlp.exe' },
    @{ Name = 'ffmpeg'
       Url = 'https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip'
       Sums = 'https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256'
       File = 'ffmpeg-master-latest-win64-gpl.zip' },
    @{ Name = 'deno'
       Url = 'https://github.com/denoland/deno/releases/latest/download/deno-x86_64-pc-windows-msvc.zip'
       Sums = 'https://github.com/denoland/deno/releases/latest/download/deno-x86_64-pc-windows-msvc.zip.sha256sum'
       File = 'deno-x86_64-pc-windows-msvc.zip' }
)

function Say([string]$Text) {
    [Console]::Out.WriteLine($Text)
    [Console]::Out.Flush()
}

function Fail([string]$Text) {
    Say "ERROR: $Text"
    exit 1
}

# The expected hash is the one listed for exactly this file name; a sums file with one bare hash
# (deno's) names no file and is taken as the hash of the one file it belongs to.
function Expected-Hash([string]$SumsText, [string]$FileName) {
    $lines = @($SumsText -split "`r?`n" | Where-Object { $_.Trim() -ne '' })
    foreach ($line in $lines) {
        if ($line -match '^\s*([0-9a-fA-F]{64})\s+\*?(.+?)\s*$') {
            if ([System.IO.Path]::GetFileName($Matches[2]) -eq $FileName) { return $Matches[1].ToLowerInvariant() }
        }
    }
    if ($lines.Count -eq 1 -and $lines[0] -match '^\s*([0-9a-fA-F]{64})\s*$') { return $Matches[1].ToLowerInvariant() }
    return $null
}

function Fetch([string]$Url, [string]$Target) {
    if (-not $Url.StartsWith('https://')) { Fail "Refusing a download that is not HTTPS: $Url" }
    Invoke-WebRequest -Uri $Url -OutFile $Target -UseBasicParsing -MaximumRedirection 10
}

try {
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
} catch {
    Say 'Could not require TLS 1.2; the system default is used.'
}

$ScriptDir = Split-Path -Parent $MyInvocation.MyCommand.Path
$Tools = Join-Path $ScriptDir 'media-tools'
$Work = Join-Path ([System.IO.Path]::GetTempPath()) ('zorvek-media-tools-' + [guid]::NewGuid().ToString('N'))

try {
    New-Item -ItemType Directory -Path $Work -Force | Out-Null
    Say "Working folder: $Work"

    foreach ($item in $Downloads) {
        $target = Join-Path $Work $item.File
        $sumsFile = Join-Path $Work ($item.Name + '.sha256')
        Say "Downloading the $($item.Name) checksum list..."
        try { Fetch $item.Sums $sumsFile } catch { Fail "Could not download the $($item.Name) checksum list: $($_.Exception.Message)" }
        $expected = Expected-Hash (Get-Content -LiteralPath $sumsFile -Raw) $item.File
        if (-not $expected) { Fail "The $($item.Name) checksum list has no entry for $($item.File)." }
        Say "Downloading $($item.File)..."
        try { Fetch $item.Url $target } catch { Fail "Could not download $($item.File): $($_.Exception.Message)" }
        $actual = (Get-FileHash -LiteralPath $target -Algorithm SHA256).Hash.ToLowerInvariant()
        if ($actual -ne $expected) { Fail "Checksum mismatch for $($item.File): expected $expected, got $actual." }
        Say "Checksum verified for $($item.File)."
    }

    # Only verified archives are unpacked; unpacking runs nothing.
    Say 'Unpacking ffmpeg...'
    $ffmpegDir = Join-Path $Work 'ffmpeg'
    Expand-Archive -LiteralPath (Join-Path $Work 'ffmpeg-master-latest-win64-gpl.zip') -DestinationPath $ffmpegDir -Force
    $ffmpegExe = Get-ChildItem -LiteralPath $ffmpegDir -Recurse -Filter 'ffmpeg.exe' | Select-Object -First 1
    $ffprobeExe = Get-ChildItem -LiteralPath $ffmpegDir -Recurse -Filter 'ffprobe.exe' | Select-Object -First 1
    if (-not $ffmpegExe -or -not $ffprobeExe) { Fail 'The ffmpeg archive does not hold ffmpeg.exe and ffprobe.exe.' }

    Say 'Unpacking deno...'
    $denoDir = Join-Path $Work 'deno'
    Expand-Archive -LiteralPath (Join-Path $Work 'deno-x86_64-pc-windows-msvc.zip') -DestinationPath $denoDir -Force
    $denoExe = Get-ChildItem -LiteralPath $denoDir -Recurse -Filter 'deno.exe' | Select-Object -First 1
    if (-not $denoExe) { Fail 'The deno archive does not hold deno.exe.' }

    Say "Moving the tools into $Tools..."
    New-Item -ItemType Directory -Path $Tools -Force | Out-Null
    Move-Item -LiteralPath (Join-Path $Work 'yt-dlp.exe') -Destination (Join-Path $Tools 'yt-dlp.exe') -Force
    Move-Item -LiteralPath $ffmpegExe.FullName -Destination (Join-Path $Tools 'ffmpeg.exe') -Force
    Move-Item -LiteralPath $ffprobeExe.FullName -Destination (Join-Path $Tools 'ffprobe.exe') -Force
    Move-Item -LiteralPath $denoExe.FullName -Destination (Join-Path $Tools 'deno.exe') -Force

    foreach ($name in 'yt-dlp.exe', 'ffmpeg.exe', 'ffprobe.exe') {
        if (-not (Test-Path -LiteralPath (Join-Path $Tools $name) -PathType Leaf)) { Fail "$name is missing after setup." }
    }
    Say 'Media tools are ready.'
    exit 0
} catch {
    Fail $_.Exception.Message
} finally {
    if (Test-Path -LiteralPath $Work) { Remove-Item -LiteralPath $Work -Recurse -Force -ErrorAction SilentlyContinue }
}
