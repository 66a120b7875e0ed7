#!/usr/bin/env python3
"""Writes the WiX source of the RQ207 installer for the files of a staged
Windows install (the files the zip package holds):

    make-wxs.py STAGE_DIR ARCH VERSION OUTPUT.wxs

ARCH is x86 or x64. Every file under STAGE_DIR goes to the same relative
path under Program Files\\RQ207, one component per file; the Start menu gets
a folder RQ207 with a shortcut to bin\\RQ207Test.exe. The product code is
new for each build; the upgrade code is fixed per architecture, so a newer
package replaces an older one of the same architecture.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path
from xml.sax.saxutils import quoteattr

# One upgrade code per architecture: the two installers are separate
# products that may sit side by side on 64-bit Windows.
UPGRADE_CODES = {
    "x86": "6F0B4C8E-2B5D-4E51-9C3A-1D7E2A0F5B61",
    "x64": "A3D95E27-7C1B-4F08-8E64-5B2C9F1D0E73",
}
PANEL = "bin/RQ207Test.exe"


def identifier(prefix: str, relative: str) -> str:
    """A WiX identifier for a path: letters, digits, '_' and '.' only."""
    return prefix + re.sub(r"[^A-Za-z0-9_.]", "_", relative)


def main() -> int:
    if len(sys.argv) != 5 or sys.argv[2] not in UPGRADE_CODES:
        print(__doc__, file=sys.stderr)
        return 2
    stage = Path(sys.argv[1]).resolve()
    arch, version, output = sys.argv[2], sys.argv[3], Path(sys.argv[4])
    win64 = "yes" if arch == "x64" else "no"
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"

    files = sorted(p.relative_to(stage).as_posix() for p in stage.rglob("*") if p.is_file())
    if PANEL not in files:
        print(f"make-wxs: {PANEL} is not in {stage}", file=sys.stderr)
        return 1

    # Directories as a tree, each with the files directly in it.
    tree: dict[str, list[str]] = {}
    for relative in files:
        parent = str(Path(relative).parent)
        while True:
            tree.setdefault(parent, [])
            if parent == ".":
                break
            parent = str(Path(parent).parent)
    for relative in files:
        tree[str(Path(relative).parent)].append(relative)

    components: list[str] = []
    lines: list[str] = []

    def directory_id(directory: str) -> str:
        return "INSTALLDIR" if directory == "." else identifier("d_", directory)

    def emit_directory(directory: str, depth: int) -> None:
        pad = "  " * depth
        for relative in tree[directory]:
            component = identifier("c_", relative)
            components.append(component)
            lines.append(f'{pad}<Component Id="{component}" Guid="*" Win64="{win64}">')
            # Relative to STAGE_DIR, where wixl runs.
            lines.append(
                f'{pad}  <File Id="{identifier("f_", relative)}" Name={quoteattr(Path(relative).name)}'
                f' Source={quoteattr(relative)} KeyPath="yes"/>'
            )
            lines.append(f"{pad}</Component>")
        children = sorted(d for d in tree if d != "." and str(Path(d).parent) == directory)
        for child in children:
            lines.append(f'{pad}<Directory Id="{directory_id(child)}" Name={quoteattr(Path(child).name)}>')
            emit_directory(child, depth + 1)
            lines.append(f"{pad}</Directory>")

    emit_directory(".", 5)
    components += ["InstallFolder", "PanelShortcut"]
    panel_directory = directory_id(str(Path(PANEL).parent))
    component_refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    body = "\n".join(lines)
    output.write_text(
        f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="RQ207" Language="1033" Codepage="1252" Version="{version}"
           Manufacturer="RQ207" UpgradeCode="{UPGRADE_CODES[arch]}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="RQ207 digital I/O card: library, test panel, command-line tool, simulator"/>
    <Media Id="1" Cabinet="rq207.cab" EmbedCab="yes"/>
    <Property Id="ARPCOMMENTS" Value="Access library, test panel and tools of the RQ207 digital I/O card"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{program_files}">
        <Directory Id="INSTALLDIR" Name="RQ207">
          <!-- Records where the files went. As a component of the folder
               itself it also makes the uninstallation take the folder away,
               which would otherwise stay behind empty. -->
          <Component Id="InstallFolder" Guid="*" Win64="{win64}">
            <RegistryValue Root="HKLM" Key="Software\\RQ207" Name="InstallDir" Type="string"
                           Value="[INSTALLDIR]" KeyPath="yes"/>
            <RemoveFolder Id="RemoveInstallFolder" On="uninstall"/>
          </Component>
{body}
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="RQ207MenuFolder" Name="RQ207">
          <!-- A shortcut's component needs a key path of its own: a value
               under HKCU, as for any non-advertised shortcut. -->
          <Component Id="PanelShortcut" Guid="*" Win64="{win64}">
            <Shortcut Id="PanelShortcut" Name="RQ207Test" Target="[#{identifier("f_", PANEL)}]"
                      Description="Test panel of the RQ207 digital I/O card"
                      WorkingDirectory="{panel_directory}"/>
            <RemoveFolder Id="RemoveRQ207MenuFolder" On="uninstall"/>
            <RegistryValue Root="HKCU" Key="Software\\RQ207" Name="PanelShortcut" Type="integer"
                           Value="1" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
{component_refs}
    </Feature>
  </Product>
</Wix>
""",
        encoding="utf-8",
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
