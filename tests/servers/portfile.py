"""Reports the port a server bound: written to a temporary name and renamed,
so that `start` never reads half a number."""

import os


def write_port(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write(f"{port}\n")
    os.replace(temporary, path)
