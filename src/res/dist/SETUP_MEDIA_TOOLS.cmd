@echo off
rem Runs the media tool setup by hand: downloads yt-dlp, ffmpeg, ffprobe and deno into
rem the media-tools folder beside ZORVEK CLEANER, checking every download
rem against its publisher's SHA-256 checksums.
setlocal
rem The setup script writes UTF-8, so paths with any letters in them show as they are.
chcp 65001 >nul
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "%~dp0SETUP_MEDIA_TOOLS.ps1"
set "SETUP_EXIT=%ERRORLEVEL%"
if not "%SETUP_EXIT%"=="0" echo Setup failed with exit code %SETUP_EXIT%.
pause
exit /b %SETUP_EXIT%
