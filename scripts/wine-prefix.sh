# SPDX-License-Identifier: MIT
# Sourced by the scripts that run Windows programs under Wine: a throw-away Wine prefix for the
# calling script, removed (its wineserver stopped first) when that script exits.
#   new_wine_prefix [DLL_OVERRIDES]   makes WINEPREFIX, exported with the settings below; Mono and
#                                     Gecko are not needed and only slow the first start down
#   boot_wine_prefix                  sets the prefix up now rather than on first use
#   remove_wine_prefix                what the exit does, for a script whose own EXIT trap
#                                     replaces the one new_wine_prefix sets: call it there last
#   windows_path PATH                 a Unix path as Wine sees it, on its drive Z:
#   build_wine_stand_ins DIR          builds the stand-ins of tests/windows/toolchain in the build
#                                     folder DIR (run from the repository's top): then
#                                     DIR/wine-prefix-only holds bcryptprimitives.dll and outlook.exe
#   add_wine_stand_ins DIR            readies the prefix for parvelo.exe: the bcryptprimitives.dll
#                                     stand-in from DIR (as build_wine_stand_ins left it) and Wine's
#                                     fonts (package fonts-wine)
#   poll SECONDS COMMAND...           tries the command every 0.2 s until it succeeds (status 0)
#                                     or the time is up (status 1)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

remove_wine_prefix() {
    WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}

new_wine_prefix() {
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=${1:-"mscoree,mshtml="}
    trap remove_wine_prefix EXIT
}

boot_wine_prefix() {
    "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
}

windows_path() { echo "Z:${1//\//\\}"; }

build_wine_stand_ins() {
    cmake -S tests/windows/toolchain -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DPARVELO_WINDOWS_PREFIX="$(scripts/windows-deps)" >/dev/null
    cmake --build "$1" --target bcryptprimitives outlook_stand_in >/dev/null
}

# libvips's GLib needs ProcessPrng, which Wine 8 lacks; the stand-in lives in this prefix only.
# A new prefix has no fonts of its own, and Qt's choice among the host's draws capital umlauts
# without their dots; Wine's stand in for Windows's.
add_wine_stand_ins() {
    cp "$1/wine-prefix-only/bcryptprimitives.dll" "$WINEPREFIX/drive_c/windows/system32/"
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}

poll() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}
