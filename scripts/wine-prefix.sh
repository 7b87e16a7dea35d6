# SPDX-License-Identifier: MIT
# Sourced by the scripts that run Windows programs under Wine: a throw-away Wine prefix for the
# calling script, removed (its wineserver stopped first) when that script exits.
#   new_wine_prefix [DLL_OVERRIDES]   makes WINEPREFIX, exported with the settings below; Mono and
#                                     Gecko are not needed and only slow the first start down
#   boot_wine_prefix                  sets the prefix up now rather than on first use
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

new_wine_prefix() {
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=${1:-"mscoree,mshtml="}
    trap 'WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
}

boot_wine_prefix() {
    "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
}

# A Unix path as Wine sees it, on its drive Z:.
windows_path() { echo "Z:${1//\//\\}"; }

#   ready_prefix_for_parvelo DLL      what Parvelo's programs need in a new prefix: the stand-in
#                                     bcryptprimitives.dll (libvips's GLib asks it for random
#                                     bytes, and Wine 8 lacks it; Windows 10 has the real one),
#                                     and Wine's fonts (package fonts-wine) for Windows's
ready_prefix_for_parvelo() {
    boot_wine_prefix
    cp "$1" "$WINEPREFIX/drive_c/windows/system32/"
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}
