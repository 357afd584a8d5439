"""The tree both test servers serve: "docs/a.txt", "name with spaces.txt", "\u00e9t\u00e9 \u20ac.txt" (a UTF-8
name), "binary.bin" (every byte value, four times), "nested/inner/deep.txt", "five/" with five files whose
names ascend while their times descend (e1.txt is the newest), and "big.bin" of random bytes."""
import os


def make_tree(root, big_bytes):
    os.makedirs(os.path.join(root, "docs"))
    os.makedirs(os.path.join(root, "nested", "inner"))
    os.makedirs(os.path.join(root, "five"))

    def write(rel, data):
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)

    write("docs/a.txt", b"alpha\n")
    write("name with spaces.txt", b"spaces\n")
    write("\u00e9t\u00e9 \u20ac.txt", "\u00e9t\u00e9\n".encode())
    write("binary.bin", bytes(range(256)) * 4)
    write("nested/inner/deep.txt", b"deep\n")
    for i in range(1, 6):
        rel = "five/e%d.txt" % i
        write(rel, b"x" * i)
        t = 1600000000 + (10 - i) * 86400
        os.utime(os.path.join(root, rel), (t, t))
    write("big.bin", os.urandom(big_bytes))
