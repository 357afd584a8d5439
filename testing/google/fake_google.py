#!/usr/bin/python3
"""A stand-in for the Google Cloud services the robot's AI nodes call, on 127.0.0.1 only.

Speaks the REST/JSON protocols: the OAuth token service (JWT bearer grant, RS256 assertions checked against
the key this program makes), Translation v2, Dialogflow v2 detectIntent, Natural Language v1, Text-to-Speech
v1, Speech-to-Text v1 and Vision v1 images:annotate. Written from the protocols, independent of the robot's
code.

Usage: fake_google.py --dir DIR. Writes DIR/key.json (a service-account key whose token_uri points here),
DIR/foreign_key.json (a well-formed key of another RSA key pair, whose assertions this service refuses) and
then DIR/ready ("ready port=N"). Ends when its standard input closes.

Canned behaviour, chosen by the request text:
  any text "fail"        -> 400 INVALID_ARGUMENT "Request contains an invalid argument."
  translate target "xx"  -> 400 "Invalid Value"; text "nothing" -> no translations; detect text "zzz" -> none
  detect: text starting "Hallo" -> "de", else "en"; translate: "<target>:<text>", source "en"
  speech: the audio bytes split at "|" give one result each, transcript = the part
  synthesize: audio = "AUDIO <encoding> <rate> <text>"
  vision: reads the words of vision/words.json from the pixels of each image (see vision_reader.py); an image
          that does not decode gets the per-image error 3 "Bad image data."
GET /_requests lists the requests received ({"path","body","auth"}); DELETE /_requests forgets them.
POST /_fail {"code","status","message","after"}: the images:annotate call after the next `after` ones (0
  when absent) answers that error.
POST /_hold {"seconds"}: the next images:annotate call waits that long before it answers.
"""
import argparse
import asyncio
import base64
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse

from aiohttp import web
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import vision_reader


def b64url_decode(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


class Fake:
    def __init__(self):
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.email = "robot@fake-project.iam.gserviceaccount.com"
        self.tokens = set()
        self.requests = []
        self.token_uri = ""
        self.reader = vision_reader.WordReader()
        self.fail_next = None
        self.hold_next = 0

    def key_json(self, key=None):
        pem = (key or self.key).private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                              serialization.NoEncryption()).decode()
        return {"type": "service_account", "project_id": "fake-project", "private_key_id": "k1",
                "private_key": pem, "client_email": self.email, "client_id": "1",
                "token_uri": self.token_uri}

    def check_assertion(self, jwt):
        try:
            head, claims, sig = jwt.split(".")
            header = json.loads(b64url_decode(head))
            body = json.loads(b64url_decode(claims))
            self.key.public_key().verify(b64url_decode(sig), (head + "." + claims).encode(), padding.PKCS1v15(),
                                         hashes.SHA256())
        except Exception as e:  # noqa: BLE001 - any defect is a refused grant
            return "bad assertion: %s" % type(e).__name__
        if header.get("alg") != "RS256":
            return "alg"
        if body.get("iss") != self.email or body.get("aud") != self.token_uri:
            return "iss/aud"
        if "cloud-platform" not in body.get("scope", ""):
            return "scope"
        if not body.get("iat", 0) <= time.time() + 60 < body.get("exp", 0) + 60:
            return "time"
        return None

    async def token(self, request):
        form = urllib.parse.parse_qs((await request.read()).decode())
        if form.get("grant_type") != ["urn:ietf:params:oauth:grant-type:jwt-bearer"]:
            return web.json_response({"error": "unsupported_grant_type"}, status=400)
        why = self.check_assertion(form.get("assertion", [""])[0])
        if why:
            return web.json_response({"error": "invalid_grant", "error_description": why}, status=400)
        tok = "ya29." + secrets.token_hex(16)
        self.tokens.add(tok)
        return web.json_response({"access_token": tok, "expires_in": 3599, "token_type": "Bearer"})

    @staticmethod
    def error(code, status, message):
        return web.json_response({"error": {"code": code, "message": message, "status": status}}, status=code)

    async def requests_view(self, request):
        if request.method == "DELETE":
            self.requests.clear()
            return web.json_response({})
        return web.json_response(self.requests)

    async def control(self, request):
        body = await request.json()
        if request.path == "/_fail":
            self.fail_next = body
        else:
            self.hold_next = float(body.get("seconds", 0))
        return web.json_response({})

    async def annotate(self, body):
        if self.hold_next:
            seconds, self.hold_next = self.hold_next, 0
            await asyncio.sleep(seconds)
        if self.fail_next and self.fail_next.get("after", 0) > 0:
            self.fail_next["after"] -= 1
        elif self.fail_next:
            e, self.fail_next = self.fail_next, None
            return self.error(e.get("code", 500), e.get("status", "INTERNAL"), e.get("message", ""))
        answer, problem = self.reader.annotate(body)
        if problem:
            return self.error(400, "INVALID_ARGUMENT", problem)
        return web.json_response(answer)

    async def api(self, request):
        path = request.path
        raw = await request.read()
        try:
            body = json.loads(raw)
        except ValueError:
            return self.error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.")
        auth = request.headers.get("Authorization", "")
        ok = auth.startswith("Bearer ") and auth[7:] in self.tokens
        self.requests.append({"path": request.raw_path, "body": body, "auth": ok})
        if not ok:
            return self.error(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.")
        if path == "/language/translate/v2/detect":
            q = body.get("q", [""])[0]
            if q == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.")
            if q == "zzz":
                return web.json_response({"data": {"detections": [[]]}})
            lang = "de" if q.startswith("Hallo") else "en"
            return web.json_response({"data": {"detections": [[{"language": lang, "confidence": 1,
                                                                "isReliable": False}]]}})
        if path == "/language/translate/v2":
            q, target = body.get("q", [""])[0], body.get("target", "")
            if target == "xx" or q == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Invalid Value")
            if q == "nothing":
                return web.json_response({"data": {"translations": []}})
            return web.json_response({"data": {"translations": [
                {"translatedText": "%s:%s" % (target, q), "detectedSourceLanguage": "en"}]}})
        if path.startswith("/v2/projects/") and path.endswith(":detectIntent"):
            text = body.get("queryInput", {}).get("text", {})
            if text.get("text") == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.")
            session = path[len("/v2/"):-len(":detectIntent")]
            return web.json_response({"responseId": "r1", "queryResult": {
                "queryText": text.get("text"), "languageCode": text.get("languageCode"),
                "parameters": {"session": session, "count": 3},
                "allRequiredParamsPresent": True, "fulfillmentText": "Sure",
                "fulfillmentMessages": [{"text": {"text": ["Sure"]}}],
                "intent": {"name": "projects/fake-project/agent/intents/7", "displayName": "greet"},
                "intentDetectionConfidence": 0.5}})
        if path.startswith("/v1/documents:"):
            content = body.get("document", {}).get("content", "")
            if content == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.")
            method = path[len("/v1/documents:"):]
            if method in ("analyzeEntities", "analyzeEntitySentiment"):
                return web.json_response({"entities": [
                    {"name": content, "type": "LOCATION", "metadata": {}, "salience": 1,
                     "mentions": [{"text": {"content": content, "beginOffset": 0}, "type": "PROPER"}]}],
                    "language": "en"})
            if method == "analyzeSentiment":
                return web.json_response({"documentSentiment": {"magnitude": 0.8, "score": 0.8}, "language": "en",
                                          "sentences": [{"text": {"content": content, "beginOffset": 0},
                                                         "sentiment": {"magnitude": 0.8, "score": 0.8}}]})
            if method == "annotateText":
                return web.json_response({"sentences": [], "tokens": [
                    {"text": {"content": content, "beginOffset": 0},
                     "partOfSpeech": {"tag": "NOUN", "number": "SINGULAR"},
                     "dependencyEdge": {"headTokenIndex": 0, "label": "ROOT"}, "lemma": content}],
                    "language": "en"})
            if method == "classifyText":
                return web.json_response({"categories": [{"name": "/Travel", "confidence": 0.9}]})
            return self.error(404, "NOT_FOUND", "Method not found.")
        if path == "/v1/speech:recognize":
            cfg = body.get("config", {})
            if cfg.get("languageCode") == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.")
            audio = base64.b64decode(body.get("audio", {}).get("content", "")).decode(errors="replace")
            results = [{"alternatives": [{"transcript": part, "confidence": 0.9}]} for part in audio.split("|") if part]
            return web.json_response({"results": results} if results else {})
        if path == "/v1/images:annotate":
            return await self.annotate(body)
        if path == "/v1/text:synthesize":
            text = body.get("input", {}).get("text", "")
            if text == "fail":
                return self.error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.")
            cfg = body.get("audioConfig", {})
            audio = "AUDIO %s %s %s" % (cfg.get("audioEncoding"), cfg.get("sampleRateHertz", 0), text)
            return web.json_response({"audioContent": base64.b64encode(audio.encode()).decode()})
        return self.error(404, "NOT_FOUND", "Method not found.")


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    fake = Fake()
    app = web.Application(client_max_size=64 << 20)
    app.router.add_post("/token", fake.token)
    app.router.add_route("*", "/_requests", fake.requests_view)
    app.router.add_post("/_fail", fake.control)
    app.router.add_post("/_hold", fake.control)
    app.router.add_post("/{tail:.*}", fake.api)
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    fake.token_uri = "http://127.0.0.1:%d/token" % port
    with open(os.path.join(args.dir, "key.json"), "w") as f:
        json.dump(fake.key_json(), f)
    with open(os.path.join(args.dir, "foreign_key.json"), "w") as f:
        json.dump(fake.key_json(rsa.generate_private_key(public_exponent=65537, key_size=2048)), f)
    with open(os.path.join(args.dir, "ready.tmp"), "w") as f:
        f.write("ready port=%d\n" % port)
    os.rename(os.path.join(args.dir, "ready.tmp"), os.path.join(args.dir, "ready"))
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)), daemon=True).start()
    await done.wait()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
