#!/usr/bin/env python3
"""Windows Installer's validation rules (the ICE rules that WiX runs on every
package it links, from Windows' darice.cub) that apply to a per-user
package like ours, checked on the package's tables as msitools exports them.
wixl checks none of them, and darice.cub needs Windows.

    ice_check.py PACKAGE.msi [...]

Checked:
  ICE18  a component without a key path keeps its folder (CreateFolder)
  ICE38  a component under the user's profile has an HKCU registry value of
         its own as its key path, not a file
  ICE43  a component with a non-advertised shortcut has an HKCU registry
         value of its own as its key path
  ICE57  no component mixes per-user and per-machine data, or per-user data
         with a key path that follows ALLUSERS
  ICE61  the Upgrade table takes in no version above this product's (this
         version itself, inclusive, is a warning: the other architecture's
         package of the same version replaces this one)
  ICE64  every folder the package makes under the profile is removed at
         uninstall (RemoveFile, no file name)
  ICE90  no shortcut lies in a folder named by a public property under the
         profile
  ICE105 a per-user package touches nothing per machine (no folder of the
         machine, no HKLM value, no ALLUSERS)
Prints each finding; exit status 1 when an error was found. Warnings other
than the ICE61 one above count as errors.
"""
import subprocess
import sys

# The system folder properties, by whose data they hold.
PER_USER_ONLY = {"AppDataFolder", "LocalAppDataFolder", "PersonalFolder", "FavoritesFolder",
                 "NetHoodFolder", "PrintHoodFolder", "RecentFolder", "SendToFolder",
                 "MyPicturesFolder"}
# Per user or per machine, as ALLUSERS says.
FOLLOWS_ALLUSERS = {"ProgramMenuFolder", "StartMenuFolder", "StartupFolder", "DesktopFolder",
                    "TemplateFolder", "AdminToolsFolder"}
PER_MACHINE = {"ProgramFilesFolder", "ProgramFiles64Folder", "CommonFilesFolder",
               "CommonFiles64Folder", "SystemFolder", "System64Folder", "System16Folder",
               "WindowsFolder", "WindowsVolume", "CommonAppDataFolder", "FontsFolder", "TempFolder"}
PROFILE = PER_USER_ONLY | FOLLOWS_ALLUSERS
SYSTEM_FOLDERS = PROFILE | PER_MACHINE | {"TARGETDIR"}

HKCU, HKLM, HKMU = 1, 2, -1
REGISTRY_KEY_PATH = 4  # msidbComponentAttributesRegistryKeyPath


def table(package, name):
    """The rows of a table as dictionaries of column name to text."""
    run = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True)
    if run.returncode != 0:
        return []  # the package has no such table
    lines = run.stdout.replace("\r", "").split("\n")
    columns = lines[0].split("\t")
    rows = []
    for line in lines[3:]:
        if line:
            cells = line.split("\t")
            rows.append(dict(zip(columns, cells + [""] * (len(columns) - len(cells)))))
    return rows


def version_tuple(text):
    parts = [int(p) for p in text.split(".") if p.isdigit()]
    return tuple(parts + [0] * (4 - len(parts)))


class Package:
    def __init__(self, path):
        self.path = path
        self.directory = {r["Directory"]: r for r in table(path, "Directory")}
        self.component = {r["Component"]: r for r in table(path, "Component")}
        self.file = {r["File"]: r for r in table(path, "File")}
        self.registry = {r["Registry"]: r for r in table(path, "Registry")}
        self.shortcut = table(path, "Shortcut")
        self.remove_file = table(path, "RemoveFile")
        self.create_folder = table(path, "CreateFolder")
        self.upgrade = table(path, "Upgrade")
        self.feature = {r["Feature"] for r in table(path, "Feature")}
        self.property = {r["Property"]: r["Value"] for r in table(path, "Property")}
        self.errors = []
        self.warnings = []

    def error(self, rule, text):
        self.errors.append("%s ERROR %s" % (rule, text))

    def warn(self, rule, text):
        self.warnings.append("%s WARNING %s" % (rule, text))

    def system_root(self, directory):
        """The system folder a folder of the Directory table lies in (or None)."""
        seen = set()
        while directory and directory not in seen:
            if directory in SYSTEM_FOLDERS and directory != "TARGETDIR":
                return directory
            seen.add(directory)
            directory = self.directory.get(directory, {}).get("Directory_Parent", "")
        return None

    def folder_kind(self, directory):
        root = self.system_root(directory)
        if root in PER_USER_ONLY:
            return "user"
        if root in FOLLOWS_ALLUSERS:
            return "allusers"
        return "machine"

    def registry_kind(self, key):
        root = int(self.registry[key]["Root"])
        return {HKCU: "user", HKMU: "allusers"}.get(root, "machine")

    def hkcu_key_path(self, name, rule, why):
        """ICE38 / ICE43: the component's key path is an HKCU value of its own."""
        c = self.component[name]
        attributes = int(c["Attributes"] or 0)
        key = c["KeyPath"]
        if not attributes & REGISTRY_KEY_PATH:
            self.error(rule, "Component %s %s. It must use a registry key under HKCU as its KeyPath, "
                             "not a file (KeyPath %s)." % (name, why, key or "null"))
        elif not key:
            self.error(rule, "Component %s %s. Its KeyPath is null." % (name, why))
        elif key not in self.registry:
            self.error(rule, "Component %s has the KeyPath registry row %s, which does not exist." % (name, key))
        elif int(self.registry[key]["Root"]) not in ((HKCU,) if rule == "ICE38" else (HKCU, HKMU)):
            self.error(rule, "Component %s %s. Its KeyPath registry key must fall under HKCU (root %s)."
                       % (name, why, self.registry[key]["Root"]))
        elif self.registry[key]["Component_"] != name:
            self.error(rule, "Registry row %s is the KeyPath of %s but belongs to %s."
                       % (key, name, self.registry[key]["Component_"]))

    def check(self):
        # ICE18
        folders_kept = {r["Component_"] for r in self.create_folder}
        for name, c in self.component.items():
            if not c["KeyPath"] and name not in folders_kept:
                self.error("ICE18", "Component %s has no KeyPath and its folder %s is not in CreateFolder."
                           % (name, c["Directory_"]))
        # ICE38
        for name, c in self.component.items():
            if self.system_root(c["Directory_"]) in PROFILE:
                self.hkcu_key_path(name, "ICE38", "installs to user profile")
        # ICE43
        for s in self.shortcut:
            if s["Target"] not in self.feature and s["Component_"] in self.component:
                self.hkcu_key_path(s["Component_"], "ICE43", "has non-advertised shortcuts")
        # ICE57
        for name, c in self.component.items():
            kinds = set()
            kinds |= {self.folder_kind(c["Directory_"]) for f in self.file.values() if f["Component_"] == name}
            kinds |= {self.registry_kind(k) for k, r in self.registry.items() if r["Component_"] == name}
            kinds |= {self.folder_kind(s["Directory_"]) for s in self.shortcut if s["Component_"] == name}
            key = c["KeyPath"]
            if int(c["Attributes"] or 0) & REGISTRY_KEY_PATH and key in self.registry:
                key_kind = self.registry_kind(key)
            else:
                key_kind = self.folder_kind(c["Directory_"])
            if "user" in kinds and "machine" in kinds:
                if key_kind == "user":
                    self.warn("ICE57", "Component '%s' has both per-user and per-machine data with an HKCU "
                                       "Registry KeyPath." % name)
                else:
                    self.error("ICE57", "Component '%s' has both per-user and per-machine data with a "
                                        "per-machine KeyPath." % name)
            elif "user" in kinds and key_kind == "allusers":
                self.error("ICE57", "Component '%s' has both per-user data and a keypath that can be "
                                    "either per-user or per-machine." % name)
            elif "allusers" in kinds and key_kind == "machine" and "user" not in kinds:
                self.error("ICE57", "Component '%s' has data that can be either per-user or per-machine "
                                    "and a per-machine KeyPath." % name)
        # ICE61
        product_version = version_tuple(self.property.get("ProductVersion", "0"))
        upgrade_code = self.property.get("UpgradeCode", "")
        for u in self.upgrade:
            if u["UpgradeCode"] != upgrade_code or not u["VersionMax"]:
                continue
            maximum = version_tuple(u["VersionMax"])
            inclusive = int(u["Attributes"] or 0) & 0x200
            if maximum > product_version:
                self.error("ICE61", "The Upgrade row %s takes in versions up to %s, above this product's %s."
                           % (u["ActionProperty"], u["VersionMax"], self.property.get("ProductVersion")))
            elif maximum == product_version and inclusive:
                self.warn("ICE61", "This product should remove only older versions of itself. The Maximum "
                                   "version is not less than the current product. (%s %s)"
                          % (u["VersionMax"], self.property.get("ProductVersion")))
        # ICE64
        removed = {r["DirProperty"] for r in self.remove_file
                   if not r["FileName"] and int(r["InstallMode"] or 0) & 2}
        for d in self.directory:
            if d not in SYSTEM_FOLDERS and self.system_root(d) in PROFILE and d not in removed:
                self.error("ICE64", "The directory %s is in the user profile but is not listed in the "
                                    "RemoveFile table." % d)
        # ICE90
        for s in self.shortcut:
            d = s["Directory_"]
            if d not in SYSTEM_FOLDERS and d.upper() == d and self.system_root(d) in PROFILE:
                self.warn("ICE90", "The shortcut '%s' has a directory that is a public property (ALL CAPS) "
                                   "and is under user profile directory." % s["Shortcut"])
        # ICE105
        if "ALLUSERS" not in self.property:
            for d in self.directory:
                if d in PER_MACHINE:
                    self.error("ICE105", "The per-user package uses the per-machine folder %s." % d)
            for k, r in self.registry.items():
                if int(r["Root"]) == HKLM:
                    self.error("ICE105", "The per-user package writes the per-machine registry row %s." % k)
        elif self.property["ALLUSERS"] == "1":
            self.error("ICE105", "ALLUSERS is 1: the package is per machine.")


# The one warning the package carries by design.
ACCEPTED = ("ICE61 WARNING This product should remove only older versions of itself.",)


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: ice_check.py PACKAGE.msi [...]")
    status = 0
    for path in argv[1:]:
        package = Package(path)
        package.check()
        for line in package.errors:
            print("%s: %s" % (path, line))
        refused = len(package.errors)
        for line in package.warnings:
            accepted = line.startswith(ACCEPTED)
            print("%s: %s%s" % (path, line, " (accepted: the other architecture of this version replaces it)"
                                if accepted else ""))
            refused += 0 if accepted else 1
        if refused:
            status = 1
        else:
            print("%s: ICE18, ICE38, ICE43, ICE57, ICE61, ICE64, ICE90, ICE105: no error" % path)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
