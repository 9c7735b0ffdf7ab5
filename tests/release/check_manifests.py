#!/usr/bin/env python3
"""Checks the winget and Scoop manifests of a release folder.

    check_manifests.py DIST VERSION RELEASE_URL [SCHEMAS]

  - each manifest against the package manager's own JSON schema, from SCHEMAS
    (winget-1.12.0/ and scoop/schema.json); without that folder the
    validation is not run and says so, every other check still runs;
  - against the release itself: every hash is its file's SHA-256, every
    address RELEASE_URL/VERSION/ followed by its file's name, each MSI's
    ProductCode and UpgradeCode are the package's (msiinfo), each
    architecture names the file built for it, every version is VERSION, the
    Scoop manifest adds nothing to PATH and its shortcut starts the program
    in the ZIP, and SHA256SUMS lists the manifests too.

Prints one line per finding; exit status 1 when any check failed.
Reads YAML and JSON with Debian's python3-yaml and python3-jsonschema.
"""
import hashlib
import json
import os
import subprocess
import sys
import zipfile

import jsonschema
import yaml

ID = "Ferrowind.Tamberlo"
WINGET_FILES = {
    "version": ID + ".yaml",
    "installer": ID + ".installer.yaml",
    "defaultLocale": ID + ".locale.en-US.yaml",
}
SCOOP_FILE = "tamberlo.json"
# The architecture each package manager names, and the release file's.
WINGET_ARCH = {"x64": "win64", "x86": "win32"}
SCOOP_ARCH = {"64bit": "win64", "32bit": "win32"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL " + message)


def ok(message):
    print("ok   " + message)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_properties(path):
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                         capture_output=True, text=True).stdout
    rows = (line.split("\t", 1) for line in out.replace("\r", "").splitlines()[3:])
    return {row[0]: row[1] for row in rows if len(row) == 2}


def load(dist, name, reader):
    path = os.path.join(dist, name)
    try:
        with open(path, encoding="utf-8") as f:
            return reader(f)
    except (OSError, ValueError, yaml.YAMLError) as error:
        fail("%s: cannot be read: %s" % (name, error))
        return None


def validate(schemas, name, document, schema_file):
    if schemas is None or document is None:
        return
    with open(os.path.join(schemas, schema_file), encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    if errors:
        for error in errors:
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            fail("%s: not valid against %s: at %s: %s" % (name, schema_file, where, error.message))
    else:
        ok("%s: valid against %s" % (name, schema_file))


def check_file_reference(dist, what, url, digest, want_name, release_url, version):
    """An address and hash that must name `want_name` in DIST."""
    prefix = "%s/%s/" % (release_url, version)
    if not isinstance(url, str) or url != prefix + want_name:
        fail("%s: address %r is not %s" % (what, url, prefix + want_name))
    else:
        ok("%s: address ends with %s" % (what, want_name))
    path = os.path.join(dist, want_name)
    if not os.path.isfile(path):
        fail("%s: %s is not in the release" % (what, want_name))
        return None
    actual = sha256(path)
    if not isinstance(digest, str) or digest.lower() != actual:
        fail("%s: hash %s is not the SHA-256 of %s (%s)" % (what, digest, want_name, actual))
    else:
        ok("%s: hash is the SHA-256 of %s" % (what, want_name))
    return path


def check_winget(dist, version, release_url, schemas):
    docs = {}
    for kind, name in WINGET_FILES.items():
        docs[kind] = load(dist, name, yaml.safe_load)
        schema = "winget-1.12.0/manifest.%s.1.12.0.json" % kind
        validate(schemas, name, docs[kind], schema)
    for kind, doc in docs.items():
        if not isinstance(doc, dict):
            continue
        name = WINGET_FILES[kind]
        for field, want in (("PackageIdentifier", ID), ("PackageVersion", version),
                            ("ManifestType", kind), ("ManifestVersion", "1.12.0")):
            if doc.get(field) != want:
                fail("%s: %s is %r, not %r" % (name, field, doc.get(field), want))
        if all(doc.get(f) == w for f, w in (("PackageIdentifier", ID), ("PackageVersion", version))):
            ok("%s: %s %s" % (name, ID, version))

    installer = docs.get("installer")
    if not isinstance(installer, dict):
        return
    name = WINGET_FILES["installer"]
    if installer.get("Scope") != "user":
        fail("%s: Scope is %r, not 'user'" % (name, installer.get("Scope")))
    if installer.get("InstallerType") != "msi":
        fail("%s: InstallerType is %r, not 'msi'" % (name, installer.get("InstallerType")))
    switches = installer.get("InstallerSwitches") or {}
    if switches.get("Silent") not in ("/quiet", "/qn") or switches.get("SilentWithProgress") != "/passive":
        fail("%s: installer switches %r are not msiexec's silent and basic ones" % (name, switches))
    seen = []
    for entry in installer.get("Installers") or []:
        arch = entry.get("Architecture")
        if arch not in WINGET_ARCH:
            fail("%s: architecture %r is none of the release's (%s)" % (name, arch, ", ".join(WINGET_ARCH)))
            continue
        seen.append(arch)
        what = "%s: %s installer" % (name, arch)
        msi = check_file_reference(dist, what, entry.get("InstallerUrl"), entry.get("InstallerSha256"),
                                   "tamberlo-%s-%s.msi" % (version, WINGET_ARCH[arch]), release_url, version)
        if msi is None:
            continue
        props = msi_properties(msi)
        if props.get("ProductVersion") != version:
            fail("%s: the package's ProductVersion is %r, not %s" % (what, props.get("ProductVersion"), version))
        if entry.get("ProductCode") != props.get("ProductCode"):
            fail("%s: ProductCode %s is not the package's %s" % (what, entry.get("ProductCode"), props.get("ProductCode")))
        else:
            ok("%s: ProductCode is the package's" % what)
        entries = entry.get("AppsAndFeaturesEntries") or installer.get("AppsAndFeaturesEntries") or []
        if not entries:
            fail("%s: no AppsAndFeaturesEntries" % what)
        for apps in entries:
            for field, want in (("ProductCode", props.get("ProductCode")), ("UpgradeCode", props.get("UpgradeCode")),
                                ("DisplayVersion", version), ("DisplayName", props.get("ProductName")),
                                ("Publisher", props.get("Manufacturer"))):
                if apps.get(field) != want:
                    fail("%s: AppsAndFeaturesEntries %s %r is not the package's %r" % (what, field, apps.get(field), want))
                    break
            else:
                ok("%s: AppsAndFeaturesEntries match the package (ProductCode, UpgradeCode, version)" % what)
    if sorted(seen) != sorted(WINGET_ARCH):
        fail("%s: installers for %s, not one each for %s" % (name, seen, ", ".join(WINGET_ARCH)))


def check_scoop(dist, version, release_url, schemas):
    doc = load(dist, SCOOP_FILE, json.load)
    validate(schemas, SCOOP_FILE, doc, "scoop/schema.json")
    if not isinstance(doc, dict):
        return
    if doc.get("version") != version:
        fail("%s: version %r is not %s" % (SCOOP_FILE, doc.get("version"), version))
    else:
        ok("%s: version %s" % (SCOOP_FILE, version))
    # PATH: "bin" puts shims on it, "env_add_path" the folder itself, at the
    # top or per architecture.
    arches = doc.get("architecture") or {}
    for where, part in [("", doc)] + [("architecture/%s/" % a, p) for a, p in arches.items() if isinstance(p, dict)]:
        for key in ("bin", "env_add_path"):
            if key in part:
                fail("%s: %s%s adds to PATH" % (SCOOP_FILE, where, key))
    if sorted(arches) != sorted(SCOOP_ARCH):
        fail("%s: architectures %s, not %s" % (SCOOP_FILE, sorted(arches), sorted(SCOOP_ARCH)))
    shortcuts = doc.get("shortcuts")
    for arch, part in arches.items():
        if arch not in SCOOP_ARCH:
            fail("%s: architecture %r is none of the release's (%s)" % (SCOOP_FILE, arch, ", ".join(SCOOP_ARCH)))
            continue
        what = "%s: %s" % (SCOOP_FILE, arch)
        zip_path = check_file_reference(dist, what, part.get("url"), part.get("hash"),
                                        "tamberlo-%s-%s.zip" % (version, SCOOP_ARCH[arch]), release_url, version)
        if zip_path is None or not isinstance(shortcuts, list):
            continue
        with zipfile.ZipFile(zip_path) as z:
            names = set(z.namelist())
        for shortcut in shortcuts:
            if not (isinstance(shortcut, list) and len(shortcut) >= 2 and shortcut[0] in names):
                fail("%s: shortcut %r does not start a program of the ZIP" % (what, shortcut))
    if shortcuts != [["tamberlo.exe", "Tamberlo"]]:
        fail("%s: shortcuts %r are not the one Start menu shortcut Tamberlo to tamberlo.exe" % (SCOOP_FILE, shortcuts))
    else:
        ok("%s: the Start menu shortcut Tamberlo starts tamberlo.exe" % SCOOP_FILE)


def check_sums(dist):
    listed = {}
    try:
        with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
            for line in f:
                digest, _, name = line.strip().partition(" ")
                listed[name.strip().lstrip("*")] = digest
    except OSError as error:
        fail("SHA256SUMS: %s" % error)
        return
    before = len(failures)
    for name in list(WINGET_FILES.values()) + [SCOOP_FILE]:
        path = os.path.join(dist, name)
        if name not in listed:
            fail("SHA256SUMS: %s is not listed" % name)
        elif os.path.isfile(path) and listed[name] != sha256(path):
            fail("SHA256SUMS: the sum of %s is not its file's" % name)
    if len(failures) == before:
        ok("SHA256SUMS lists the manifests with their sums")


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit("usage: check_manifests.py DIST VERSION RELEASE_URL [SCHEMAS]")
    dist, version, release_url = argv[1:4]
    schemas = argv[4] if len(argv) == 5 else ""
    if not schemas or not os.path.isfile(os.path.join(schemas, "scoop", "schema.json")):
        print("NOTE the schema validation was NOT run: no schemas in '%s' "
              "(winget-1.12.0/ and scoop/schema.json); every other check runs" % schemas)
        schemas = None
    check_winget(dist, version, release_url, schemas)
    check_scoop(dist, version, release_url, schemas)
    check_sums(dist)
    if failures:
        print("check_manifests: %d check(s) failed" % len(failures))
        return 1
    print("check_manifests: the manifests are valid and match the release")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
