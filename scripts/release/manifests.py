#!/usr/bin/env python3
"""Writes the package managers' manifests of a release into its folder.

    manifests.py DIST VERSION RELEASE_URL PUBLISHER_URL UPGRADE_CODE

DIST holds the release files as they are released (signed or not):
tamberlo-VERSION-win64.msi, -win32.msi, -win64.zip and -win32.zip. Written
beside them:

  Ferrowind.Tamberlo.yaml, Ferrowind.Tamberlo.installer.yaml and
  Ferrowind.Tamberlo.locale.en-US.yaml
      the Windows Package Manager's manifest (winget), multi-file form,
      manifest version 1.12.0: both MSIs, per user;
  tamberlo.json
      Scoop's manifest of the portable ZIPs.

Each file's address is RELEASE_URL/VERSION/NAME; each hash the SHA-256 of
the file in DIST. The MSIs' ProductCode is read from the packages
themselves (msiinfo, msitools). The date of the release is the release's
own time (SOURCE_DATE_EPOCH, as UTC): the same release gives the same bytes.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time

PACKAGE_IDENTIFIER = "Ferrowind.Tamberlo"
MANIFEST_VERSION = "1.12.0"
PUBLISHER = "Ferrowind"
NAME = "Tamberlo"
LICENSE = "MIT"
SHORT_DESCRIPTION = "Keeps one picture per weekday and makes the day's picture the desktop wallpaper."
DESCRIPTION = (
    "Tamberlo is a small tray utility: it keeps one picture per weekday and, at every start "
    "and on Refresh, makes the day's picture the desktop wallpaper (stretched) and says so in "
    "a notice from its icon in the notification area. Its menu chooses the picture of each "
    "weekday."
)
TAGS = ["wallpaper", "desktop", "background", "weekday", "tray"]
# The architectures, as each package manager names them, and the release's.
ARCHES = [("x64", "64bit", "win64"), ("x86", "32bit", "win32")]

# A value that goes into YAML unquoted must be plain: no character that YAML
# or a URL would read otherwise.
URL_PATTERN = re.compile(r"^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%!$&()*+,;=:@-]+)*$")
VERSION_PATTERN = re.compile(r"^[0-9]+\.[0-9]+\.[0-9]+$")
GUID_PATTERN = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")


def fail(message):
    sys.exit("manifests: " + message)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest().upper()


def msi_property(path, name):
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                         capture_output=True, text=True).stdout
    for line in out.replace("\r", "").splitlines()[3:]:
        key, _, value = line.partition("\t")
        if key == name:
            return value
    fail("%s has no %s" % (os.path.basename(path), name))


def release_date():
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not text.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to a number of seconds, not '%s'" % text)
    return time.strftime("%Y-%m-%d", time.gmtime(int(text)))


def quoted(text):
    """A YAML single-quoted scalar: read back as the text itself."""
    return "'%s'" % text.replace("'", "''")


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def yaml_header(kind):
    return ("# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json\n"
            % (kind, MANIFEST_VERSION))


def main(argv):
    if len(argv) != 6:
        sys.exit("usage: manifests.py DIST VERSION RELEASE_URL PUBLISHER_URL UPGRADE_CODE")
    dist, version, release_url, publisher_url, upgrade_code = argv[1:]
    if not VERSION_PATTERN.match(version):
        fail("version '%s' is not MAJOR.MINOR.PATCH" % version)
    for what, url in (("release address", release_url), ("publisher's address", publisher_url)):
        if not URL_PATTERN.match(url):
            fail("the %s '%s' is not an https:// address without spaces, quotes or a final /"
                 % (what, url))
    upgrade_code = "{%s}" % upgrade_code.strip("{}").upper()
    if not GUID_PATTERN.match(upgrade_code):
        fail("'%s' is not an UpgradeCode" % upgrade_code)

    def address(name):
        return "%s/%s/%s" % (release_url, version, name)

    def release_file(name):
        path = os.path.join(dist, name)
        if not os.path.isfile(path):
            fail("%s is not in %s" % (name, dist))
        return path

    # --- winget ---------------------------------------------------------------
    common = "PackageIdentifier: %s\nPackageVersion: %s\n" % (PACKAGE_IDENTIFIER, version)
    write(os.path.join(dist, PACKAGE_IDENTIFIER + ".yaml"),
          yaml_header("version") + common +
          "DefaultLocale: en-US\n"
          "ManifestType: version\n"
          "ManifestVersion: %s\n" % MANIFEST_VERSION)

    installers = ""
    for winget_arch, _, arch in ARCHES:
        name = "tamberlo-%s-%s.msi" % (version, arch)
        path = release_file(name)
        product_code = msi_property(path, "ProductCode")
        if not GUID_PATTERN.match(product_code):
            fail("%s has the ProductCode '%s'" % (name, product_code))
        if msi_property(path, "UpgradeCode") != upgrade_code:
            fail("%s has another UpgradeCode than %s" % (name, upgrade_code))
        installers += (
            "- Architecture: %s\n"
            "  InstallerUrl: %s\n"
            "  InstallerSha256: %s\n"
            "  ProductCode: '%s'\n"
            "  AppsAndFeaturesEntries:\n"
            "  - DisplayName: %s\n"
            "    Publisher: %s\n"
            "    DisplayVersion: %s\n"
            "    ProductCode: '%s'\n"
            "    UpgradeCode: '%s'\n"
            % (winget_arch, address(name), sha256(path), product_code, NAME, PUBLISHER, version,
               product_code, upgrade_code))
    # msiexec's own switches: /quiet is /qn (no user interface: the program
    # is not started afterwards), /passive the basic one with its progress
    # bar (the program is started, as after opening the package).
    write(os.path.join(dist, PACKAGE_IDENTIFIER + ".installer.yaml"),
          yaml_header("installer") + common +
          "InstallerLocale: en-US\n"
          "InstallerType: msi\n"
          "Scope: user\n"
          "InstallModes:\n"
          "- interactive\n"
          "- silent\n"
          "- silentWithProgress\n"
          "InstallerSwitches:\n"
          "  Silent: /quiet\n"
          "  SilentWithProgress: /passive\n"
          "UpgradeBehavior: install\n"
          "ReleaseDate: '%s'\n"
          "Installers:\n"
          "%s"
          "ManifestType: installer\n"
          "ManifestVersion: %s\n" % (release_date(), installers, MANIFEST_VERSION))

    write(os.path.join(dist, PACKAGE_IDENTIFIER + ".locale.en-US.yaml"),
          yaml_header("defaultLocale") + common +
          "PackageLocale: en-US\n"
          "Publisher: %s\n"
          "PublisherUrl: %s\n"
          "PackageName: %s\n"
          "PackageUrl: %s\n"
          "License: %s\n"
          "ShortDescription: %s\n"
          "Description: %s\n"
          "Moniker: tamberlo\n"
          "Tags:\n%s"
          "ManifestType: defaultLocale\n"
          "ManifestVersion: %s\n"
          % (PUBLISHER, publisher_url, NAME, publisher_url, LICENSE,
             quoted(SHORT_DESCRIPTION), quoted(DESCRIPTION), "".join("- %s\n" % t for t in TAGS),
             MANIFEST_VERSION))

    # --- Scoop ------------------------------------------------------------------
    # The portable program: unpacked into Scoop's folder of the app, started
    # from its Start menu shortcut. Nothing is added to PATH (no "bin", no
    # "env_add_path"): Tamberlo is no command-line tool.
    architecture = {}
    for _, scoop_arch, arch in ARCHES:
        name = "tamberlo-%s-%s.zip" % (version, arch)
        architecture[scoop_arch] = {"url": address(name), "hash": sha256(release_file(name)).lower()}
    scoop = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": publisher_url,
        "license": LICENSE,
        "notes": "Tamberlo starts with its icon in the notification area. To have it set the "
                 "day's picture at every sign-in, put a shortcut to it in your Startup folder "
                 "(shell:startup). Choose Exit from its menu before 'scoop update' or "
                 "'scoop uninstall'.",
        "architecture": architecture,
        "shortcuts": [["tamberlo.exe", NAME]],
    }
    write(os.path.join(dist, "tamberlo.json"), json.dumps(scoop, indent=4, ensure_ascii=True) + "\n")


if __name__ == "__main__":
    main(sys.argv)
