#!/usr/bin/env bash
# Restores the Windows SDKs named in sdks.csproj into a folder of the build's own (default
# build/windows-sdks), with the .NET SDK's own client. Quick when they are there already: the
# folder is keyed by the project file's content (and this script's), so changing a pinned version
# restores anew.
#   scripts/windows/restore-sdks.sh [DESTINATION]
# Prints the folder that holds the packages (one folder per package, lower case, then version).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dest="${1:-$root/build/windows-sdks}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"

command -v dotnet >/dev/null || { echo "restore-sdks: the .NET SDK (dotnet) is not installed" >&2; exit 1; }

stamp="$dest/restored.sha256"
want="$(cat "$here/sdks.csproj" "$0" | sha256sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "$dest/packages"
  exit 0
fi

# Everything the client writes stays in the destination: the project's restore output, its
# first-run files and the download cache.
work="$dest/restore"
rm -rf "$work" "$dest/packages"
mkdir -p "$work"
cp "$here/sdks.csproj" "$work/sdks.csproj"
export DOTNET_CLI_HOME="$dest/dotnet-home"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export NUGET_HTTP_CACHE_PATH="$dest/http-cache"
dotnet restore "$work/sdks.csproj" --packages "$dest/packages" --verbosity quiet >&2
for needed in microsoft.web.webview2 microsoft.windows.sdk.cpp; do
  [ -d "$dest/packages/$needed" ] || { echo "restore-sdks: $needed was not restored" >&2; exit 1; }
done
rm -rf "$dest/http-cache" "$work"   # the downloads and the restore's output are not needed again
# Only what the build reads is kept (some 135 MB of the packages' 870): WebView2's headers, its
# x64 loader and licence files, and the Windows SDK's WinRT headers.
keep() {  # keep PACKAGE_FOLDER PATH...: everything else in the package folder is removed
  local package=$1; shift
  local kept="$package.kept"
  rm -rf "$kept"
  for path in "$@"; do
    mkdir -p "$kept/$(dirname "$path")"
    mv "$package/$path" "$kept/$path"
  done
  rm -rf "$package"
  mv "$kept" "$package"
}
for folder in "$dest"/packages/microsoft.web.webview2/*/; do
  keep "${folder%/}" build/native/include runtimes/win-x64/native/WebView2Loader.dll LICENSE.txt NOTICE.txt
done
for folder in "$dest"/packages/microsoft.windows.sdk.cpp/*/; do
  winrt=$(cd "$folder" && ls -d c/Include/*/winrt)
  keep "${folder%/}" "$winrt"
done
echo "$want" > "$stamp"
echo "$dest/packages"
