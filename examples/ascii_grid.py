"""Reading the ASCII grids of the example basins, for the scripts that derive files from
them."""


def read_grid(path):
    """The header (keys in lower case) and the rows (the northern one first) of a grid."""
    with open(path) as f:
        header = {}
        for _ in range(6):
            key, value = f.readline().split()
            header[key.lower()] = float(value)
        rows = [[float(v) for v in line.split()] for line in f if line.strip()]
    return header, rows
