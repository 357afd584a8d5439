#!/usr/bin/python3
# Makes the GIF fixtures of the picture test with Pillow (python3-pil), each with a PNG of the same pixels:
#   logo.gif / logo.png              a 40 x 30 palette picture
#   interlaced.gif / interlaced.png  the same picture, stored interlaced (logo.gif is not)
#   transparent.gif / transparent.png  a picture whose palette has a transparent entry, on a canvas larger
#                                    than its one frame (the PNG shows transparent pixels as the
#                                    background colour black, as a GIF viewer without alpha does)
from PIL import Image, ImageDraw

def logo():
    im = Image.new("RGB", (40, 30), (20, 30, 40))
    d = ImageDraw.Draw(im)
    d.rectangle([3, 3, 15, 12], outline=(255, 200, 0), width=2)
    d.ellipse([20, 8, 34, 22], fill=(0, 60, 255))
    d.line([0, 29, 20, 15], fill=(40, 255, 40), width=2)
    return im.quantize(colors=16, dither=Image.Dither.NONE)

p = logo()
p.save("logo.gif", interlace=False)
p.convert("RGB").save("logo.png")
p.save("interlaced.gif", interlace=True)
p.convert("RGB").save("interlaced.png")

# Palette index 0 transparent; the frame is the whole canvas, some pixels of index 0.
t = Image.new("P", (12, 8), 0)
t.putpalette([9, 9, 9, 200, 0, 0, 0, 0, 200] + [0, 0, 0] * 253)
d = ImageDraw.Draw(t)
d.rectangle([2, 2, 5, 5], fill=1)
d.rectangle([7, 1, 10, 6], fill=2)
t.save("transparent.gif", transparency=0, background=0)
rgb = Image.new("RGB", (12, 8), (0, 0, 0))
mask = t.point(lambda i: 255 if i != 0 else 0, "L")
rgb.paste(t.convert("RGB"), (0, 0), mask)
rgb.save("transparent.png")
