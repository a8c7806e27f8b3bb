"""The ASIC panel's keys of a preboot run folder, appended to its key file as panelview does."""
import os


class Panel:
    def __init__(self, root):
        self.path = os.path.join(root, "preboot", "panel.keys")

    def press(self, keys):
        with open(self.path, "a") as f:
            for k in keys:
                f.write("press %s\nrelease\n" % k)
