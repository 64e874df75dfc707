#!/usr/bin/env python3
"""Writes the charging-slab deck of the whole-run scaling table: a dielectric slab (relative
permittivity 2, 1e-10 S/m) of 2 m x 2 m x 1 cm between two grounded plates, charged by a
uniform source of 1e-3 C/m^3/s, on m x m x m hexahedra, stepped `steps` times by tau / 200.

Usage: slab_deck.py FOLDER [m=64] [steps=20]
"""
import os
import sys


def main():
    folder = sys.argv[1]
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    os.makedirs(folder, exist_ok=True)
    side, depth = 2.0, 0.01
    s = m + 1

    def node(i, j, k):
        return 1 + i + s * (j + s * k)

    with open(os.path.join(folder, "rezedi.pts"), "w") as f:
        for k in range(s):
            for j in range(s):
                for i in range(s):
                    f.write("%d -1 %.17g %.17g %.17g\n" % (node(i, j, k), side * i / m - 1.0,
                                                           side * j / m - 1.0, depth * k / m))
    with open(os.path.join(folder, "rezedi.elmt"), "w") as f:
        e = 0
        for k in range(m):
            for j in range(m):
                for i in range(m):
                    e += 1
                    low = [node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k),
                           node(i, j + 1, k)]
                    high = [n + s * s for n in low]
                    f.write("%d 1 808 %s\n" % (e, " ".join(map(str, low + high))))
    with open(os.path.join(folder, "rezedi.bnd"), "w") as f:
        b = 0
        for plate, k in ((1, 0), (2, m)):
            for j in range(m):
                for i in range(m):
                    b += 1
                    face = [node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k),
                            node(i, j + 1, k)]
                    f.write("%d %d 0 0 404 %s\n" % (b, plate, " ".join(map(str, face))))
    with open(os.path.join(folder, "globalSim.dat"), "w") as f:
        f.write("GLOBAL TRUE\nSurface FALSE 1\nField FALSE\nFlux FALSE FALSE\nThreshold 0.5\n")
    with open(os.path.join(folder, "rezedi.call"), "w") as f:
        f.write("Intervals = %d\nSizes = 8.8541878128e-4\nOutput = %d\n" % (steps, steps))
        f.write("Tolerance = 1e-12\nMaxIter = 1000\nPrecondition = True\n")
        f.write("Source 1 = Analytic 1e-3\nMaterial 1 = 2.0 1e-10 1e8 0 1\nBody 1 = 1 1\n")
        f.write("Boundary 1 = 0.0\nBoundary 2 = 0.0\n")


if __name__ == "__main__":
    main()
