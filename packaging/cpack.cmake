# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` (scripts/package). The Windows installer is made by
# scripts/package-windows from packaging/windows-installer.nsi.
set(CPACK_PACKAGE_NAME parvelo)
set(CPACK_PACKAGE_VENDOR "The Parvelo developers")
set(CPACK_PACKAGE_CONTACT "The Parvelo developers <maintainers@parvelo.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://parvelo.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share photos from the OneDrive folder through links")
set(CPACK_PACKAGE_DESCRIPTION
    "Parvelo shares photos that lie in the local OneDrive folder. It makes a share
folder of hard links with small WebP previews, waits until the OneDrive sync
client has uploaded it, and creates an anonymous view or edit link through
Microsoft Graph. A second tab lists the shares, mails links, exports a share
as a PDF or ZIP for the mail program and deletes shares. The interface is
German.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian: parvelo_{version}_amd64.deb, its Depends from dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# German texts in Qt's own dialogs, and a Secret Service for the sign-in token.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
include(CPack)
