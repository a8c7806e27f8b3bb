"""Headless chromium renders a page of the card to a picture; the number of its colours (read by
python3-pil, Debian's python) tells a page from a blank one.

    colours = page_colours("https://10.9.9.1/", folder)
    colours = pages_colours(["https://10.9.9.1/", "https://10.9.9.1/index.html"], folder)"""
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor


def page_colours(url, folder, size="800,600"):
    """The colours of chromium's screenshot of url (0 when it made none); folder holds the
    browser's profile and the picture."""
    shot = os.path.join(folder, "shot.png")
    # A loaded machine now and then leaves chromium without a picture (it gave up before the
    # page was drawn): asked up to three times, a page the card does not serve still draws one.
    for _ in range(3):
        if os.path.exists(shot):
            os.unlink(shot)
        try:
            subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--ignore-certificate-errors", "--user-data-dir=" + os.path.join(folder, "profile"),
                            "--window-size=" + size, "--screenshot=" + shot, url], capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            continue
        if os.path.exists(shot):
            break
    if not os.path.exists(shot):
        return 0
    count = subprocess.run(["/usr/bin/python3", "-c", "import sys\nfrom PIL import Image\n"
                            "c = Image.open(sys.argv[1]).convert('RGB').getcolors(1 << 20)\n"
                            "print(len(c) if c else 0)", shot], capture_output=True, timeout=60)
    return int(count.stdout or b"0")


def pages_colours(urls, folder, workers=4):
    """page_colours of each url, in the urls' order: up to workers browsers at once, each with
    a folder of its own under folder (url k goes to browser k % workers)."""
    colours = [0] * len(urls)

    def lane(w):
        own = os.path.join(folder, "w%d" % w)
        os.makedirs(own, exist_ok=True)
        for k in range(w, len(urls), workers):
            colours[k] = page_colours(urls[k], own)

    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(lane, range(workers)))
    return colours
