"""The fake Vision service's side of images:annotate: checks a request as the public REST reference describes
it and reads text from the pixels it receives.

The reader knows the word pictures of vision/words.json (made by vision/make_words.py). It finds each of
them in an image by normalised cross-correlation at scales from 0.5 to 3, so a piece of the screen that
shows those words, enlarged or not, JPEG or PNG, is read back with the words' places. The answer has the
documented shape: textAnnotations (first the whole text, lines joined by line breaks and ending in one,
then each word, in reading order, each with a four-vertex boundingPoly whose zero coordinates are left out
as proto3 JSON leaves them out) and fullTextAnnotation. An image showing none of the words gets an empty
response object.
"""
import base64
import binascii
import json
import os

import cv2
import numpy as np

FEATURE_TYPES = {
    "TYPE_UNSPECIFIED", "FACE_DETECTION", "LANDMARK_DETECTION", "LOGO_DETECTION", "LABEL_DETECTION",
    "TEXT_DETECTION", "DOCUMENT_TEXT_DETECTION", "SAFE_SEARCH_DETECTION", "IMAGE_PROPERTIES", "CROP_HINTS",
    "WEB_DETECTION", "PRODUCT_SEARCH", "OBJECT_LOCALIZATION",
}
THRESHOLD = 0.85
SCALES = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3]


def vertex(x, y):
    v = {}
    if x:
        v["x"] = int(x)
    if y:
        v["y"] = int(y)
    return v


def poly(x0, y0, x1, y1):
    return {"vertices": [vertex(x0, y0), vertex(x1, y0), vertex(x1, y1), vertex(x0, y1)]}


class WordReader:
    def __init__(self):
        here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vision")
        with open(os.path.join(here, "words.json")) as f:
            words = json.load(f)
        self.words = []
        for name, text in sorted(words.items()):
            picture = cv2.imread(os.path.join(here, name + ".png"), cv2.IMREAD_GRAYSCALE)
            ys, xs = np.nonzero(picture < 128)
            ink = (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)
            self.words.append((text, picture, ink))

    # --- request checks -------------------------------------------------------------------------------

    @staticmethod
    def check(body):
        """The INVALID_ARGUMENT text for a request the service refuses as a whole, else None."""
        if not isinstance(body, dict):
            return "Invalid JSON payload received. Expected an object."
        for key in body:
            if key not in ("requests", "parent"):
                return 'Invalid JSON payload received. Unknown name "%s": Cannot find field.' % key
        requests = body.get("requests")
        if not isinstance(requests, list) or not requests:
            return "At least one request is required."
        for i, r in enumerate(requests):
            where = "requests[%d]" % i
            if not isinstance(r, dict):
                return "Invalid value at '%s': expected an object." % where
            for key in r:
                if key not in ("image", "features", "imageContext"):
                    return 'Invalid JSON payload received. Unknown name "%s" at \'%s\': Cannot find field.' % (
                        key, where)
            image = r.get("image", {})
            content = image.get("content") if isinstance(image, dict) else None
            if not isinstance(content, str):
                return "Invalid value at '%s.image.content': expected base64 text." % where
            try:
                base64.b64decode(content, validate=True)
            except (binascii.Error, ValueError):
                return "Invalid value at '%s.image.content' (TYPE_BYTES), Base64 decoding failed" % where
            features = r.get("features", [])
            if not isinstance(features, list):
                return "Invalid value at '%s.features': expected a list." % where
            for j, feat in enumerate(features):
                if not isinstance(feat, dict) or feat.get("type", "TYPE_UNSPECIFIED") not in FEATURE_TYPES:
                    return ("Invalid value at '%s.features[%d].type' "
                            "(type.googleapis.com/google.cloud.vision.v1.Feature.Type)" % (where, j))
                if not isinstance(feat.get("maxResults", 0), int):
                    return "Invalid value at '%s.features[%d].max_results' (TYPE_INT32)" % (where, j)
        return None

    # --- reading ----------------------------------------------------------------------------------------

    def find(self, grey):
        """Every word seen in the picture: (score, text, x0, y0, x1, y1) of its ink, best first, no two
        overlapping. A word larger than its picture is searched on the image shrunk instead, which costs
        less and finds the same places to within the scale."""
        found = []
        for scale in SCALES:
            image = grey if scale <= 1 else cv2.resize(grey, None, fx=1 / scale, fy=1 / scale,
                                                       interpolation=cv2.INTER_AREA)
            back = max(scale, 1)  # image pixels per searched pixel
            for text, picture, ink in self.words:
                t = picture if scale >= 1 else cv2.resize(picture, None, fx=scale, fy=scale,
                                                          interpolation=cv2.INTER_AREA)
                size = min(scale, 1)  # searched pixels per word pixel
                th, tw = t.shape
                if th > image.shape[0] or tw > image.shape[1]:
                    continue
                res = np.nan_to_num(cv2.matchTemplate(image, t, cv2.TM_CCOEFF_NORMED), nan=0.0)
                for _ in range(20):
                    _, best, _, (x, y) = cv2.minMaxLoc(res)
                    if best < THRESHOLD:
                        break
                    found.append((best, text, (x + ink[0] * size) * back, (y + ink[1] * size) * back,
                                  (x + ink[2] * size) * back, (y + ink[3] * size) * back))
                    res[max(0, y - th // 2):y + th // 2 + 1, max(0, x - tw // 2):x + tw // 2 + 1] = 0
        found.sort(key=lambda f: (-f[0], -(f[4] - f[2]) * (f[5] - f[3])))
        kept = []
        for f in found:
            if not any(overlap(f, k) for k in kept):
                kept.append(f)
        return kept

    def read(self, grey):
        words = [(text, round(x0), round(y0), round(x1), round(y1)) for _, text, x0, y0, x1, y1 in self.find(grey)]
        words.sort(key=lambda w: (w[2] + w[4]) / 2)
        lines = []
        for w in words:
            middle, height = (w[2] + w[4]) / 2, w[4] - w[2]
            if lines and abs(lines[-1][0] - middle) < height / 2:
                lines[-1][1].append(w)
            else:
                lines.append([middle, [w]])
        ordered = []
        for _, line in lines:
            ordered.extend(sorted(line, key=lambda w: w[1]))
        return ordered, "".join(" ".join(w[0] for w in sorted(line, key=lambda w: w[1])) + "\n"
                                for _, line in lines)

    def annotate_one(self, r):
        data = base64.b64decode(r["image"]["content"])
        grey = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_GRAYSCALE) if data else None
        if grey is None:
            return {"error": {"code": 3, "message": "Bad image data."}}
        types = [f.get("type") for f in r.get("features", [])]
        if not types:
            return {"error": {"code": 3, "message": "No feature specified."}}
        if "TEXT_DETECTION" not in types and "DOCUMENT_TEXT_DETECTION" not in types:
            return {}
        words, text = self.read(grey)
        if not words:
            return {}
        box = (min(w[1] for w in words), min(w[2] for w in words), max(w[3] for w in words),
               max(w[4] for w in words))
        annotations = [{"locale": "en", "description": text, "boundingPoly": poly(*box)}]
        annotations += [{"description": w[0], "boundingPoly": poly(*w[1:])} for w in words]
        return {"textAnnotations": annotations,
                "fullTextAnnotation": {"text": text, "pages": [{"width": grey.shape[1], "height": grey.shape[0],
                                                                "blocks": []}]}}

    def annotate(self, body):
        """(answer, None), or (None, the INVALID_ARGUMENT text)."""
        problem = self.check(body)
        if problem:
            return None, problem
        return {"responses": [self.annotate_one(r) for r in body["requests"]]}, None


def overlap(a, b):
    w = min(a[4], b[4]) - max(a[2], b[2])
    h = min(a[5], b[5]) - max(a[3], b[3])
    if w <= 0 or h <= 0:
        return False
    smaller = min((a[4] - a[2]) * (a[5] - a[3]), (b[4] - b[2]) * (b[5] - b[3]))
    return w * h > 0.3 * smaller
