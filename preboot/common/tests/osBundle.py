"""A signed bundle that boots to the OS image: the installers, the OS partition's files (a
readme), the OS loader (LZMA-packed) and an image made with mknkbin."""
import os
import subprocess

BOOTSTAGER_GUID = "3C933922-AC98-43A5-B320-026D61A8A68C"
FILESTAGER_GUID = "F49D404A-5E98-40CB-BB2A-A2A22166ECB6"


def make(work, mkbundle, mknkbin, key, kernstager, filestager, bootstager, readme_text="read me\n"):
    """Builds the bundle in the folder work (the OS partition's readme with the text given); its path."""
    nk, lz, bundle, readme = (os.path.join(work, n) for n in ("nk.bin", "Kernstager.efi.lz", "os.bdl", "readme.txt"))
    with open(readme, "w") as f:
        f.write(readme_text)
    subprocess.run([mknkbin, nk], check=True, stdout=subprocess.DEVNULL)
    with open(lz, "wb") as out:
        subprocess.run(["xz", "--format=lzma", "-c", kernstager], check=True, stdout=out)
    subprocess.run([mkbundle, "-o", bundle, "--flags", "3", "--sign", key,
                    "--pak", "QV\\Installers\\1", filestager + "=Filestager.efi", bootstager + "=Bootstager.efi",
                    "--pak", "OS\\Files\\1", "--installer", FILESTAGER_GUID, readme,
                    "--pak", "OS\\Kernel\\1", "--installer", BOOTSTAGER_GUID, lz, nk],
                   check=True, stdout=subprocess.DEVNULL)
    return bundle
