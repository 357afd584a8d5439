#!/usr/bin/python3
"""Makes the word pictures the fake Vision service recognises and the OCR tests show on the screen.

Each word is drawn in black on white with OpenCV's Hershey simplex font, with a margin of 6 pixels, and
written as <file>.png; words.json maps each file to its text. Run again to remake them:
  /usr/bin/python3 testing/google/vision/make_words.py
"""
import json
import os

import cv2
import numpy as np

WORDS = {
    "invoice": "Invoice",
    "total": "Total:",
    "amount": "42.50",
    "submit": "Submit",
    "cancel": "Cancel",
    "ok": "OK",
}


def draw(text):
    font, scale, thickness, margin = cv2.FONT_HERSHEY_SIMPLEX, 0.8, 2, 6
    (w, h), base = cv2.getTextSize(text, font, scale, thickness)
    img = np.full((h + base + 2 * margin, w + 2 * margin), 255, np.uint8)
    cv2.putText(img, text, (margin, margin + h), font, scale, 0, thickness, cv2.LINE_AA)
    return img


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in WORDS.items():
        cv2.imwrite(os.path.join(here, name + ".png"), draw(text))
    with open(os.path.join(here, "words.json"), "w") as f:
        json.dump(WORDS, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
