// A plug-in of the end-to-end tests, built by the robot with Maven (or prebuilt by the test as plugin.jar).
// It speaks the bus's text protocol with the standard library alone: it serves the creation requests of
// "<namespace>.echo", learns its nodes' targets from "wires", and answers each message on a node's subject
// by sending it on to those targets with the member "plugin" set to its namespace. The test writes the
// namespace over the placeholder below.
package com.zunq.app;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.GZIPInputStream;
import java.util.zip.GZIPOutputStream;

public final class Plugin {
  static final String NAMESPACE = "@NAMESPACE@";
  static final Pattern GUID = Pattern.compile("\"guid\"\\s*:\\s*\"([^\"\\\\]+)\"");
  static final Pattern FLOW = Pattern.compile("\"Guid\"\\s*:\\s*\"([^\"\\\\]+)\"\\s*,\\s*\"Wires\"\\s*:\\s*\\[\\s*\\[([^\\]]*)\\]");
  static final Pattern ID = Pattern.compile("\"([^\"\\\\]+)\"");

  private final Socket socket;
  private final DataInputStream in;
  private final OutputStream out;
  private final Set<String> nodes = new HashSet<>();
  private final Map<String, List<String>> targets = new HashMap<>();
  private int sid = 0;

  Plugin(Socket socket) throws IOException {
    this.socket = socket;
    this.in = new DataInputStream(socket.getInputStream());
    this.out = socket.getOutputStream();
  }

  static String quote(String s) {
    return "\"" + s.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
  }

  static void log(String level, String msg, String status) {
    System.out.println("{\"level\":" + quote(level) + ",\"msg\":" + quote(msg) + ",\"status\":" + quote(status) + "}");
    System.out.flush();
  }

  private void send(String text) throws IOException {
    out.write(text.getBytes(StandardCharsets.UTF_8));
    out.flush();
  }

  private void subscribe(String subject) throws IOException {
    send("SUB " + subject + " " + (++sid) + "\r\n");
  }

  private void publish(String subject, byte[] data) throws IOException {
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    b.write(("PUB " + subject + " " + data.length + "\r\n").getBytes(StandardCharsets.UTF_8));
    b.write(data);
    b.write('\r');
    b.write('\n');
    out.write(b.toByteArray());
    out.flush();
  }

  // One protocol line without its line end; null at the end of the stream.
  private String line() throws IOException {
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    for (int c; (c = in.read()) != -1; ) {
      if (c == '\n') {
        String s = b.toString(StandardCharsets.UTF_8);
        return s.endsWith("\r") ? s.substring(0, s.length() - 1) : s;
      }
      b.write(c);
    }
    return null;
  }

  static byte[] gunzip(byte[] data) throws IOException {
    try (GZIPInputStream z = new GZIPInputStream(new ByteArrayInputStream(data))) {
      return z.readAllBytes();
    }
  }

  static byte[] gzip(byte[] data) throws IOException {
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    try (GZIPOutputStream z = new GZIPOutputStream(b)) {
      z.write(data);
    }
    return b.toByteArray();
  }

  private void onMessage(String subject, String reply, byte[] data) throws IOException {
    String text;
    if (subject.equals(NAMESPACE + ".echo")) {
      Matcher m = GUID.matcher(new String(data, StandardCharsets.UTF_8));
      if (!m.find()) {
        log("error", NAMESPACE + ": bad configuration", NAMESPACE);
      } else if (nodes.add(m.group(1))) {
        subscribe(m.group(1) + ".>");
      }
      publish(reply, new byte[0]);
    } else if (subject.equals("wires")) {
      Matcher m = FLOW.matcher(new String(data, StandardCharsets.UTF_8));
      if (m.find() && nodes.contains(m.group(1))) {
        List<String> ids = new ArrayList<>();
        for (Matcher id = ID.matcher(m.group(2)); id.find(); ) ids.add(id.group(1));
        targets.put(m.group(1), ids);
      }
    } else if (subject.endsWith(".OnMessage")) {
      String guid = subject.substring(0, subject.length() - ".OnMessage".length());
      try {
        text = new String(gunzip(data), StandardCharsets.UTF_8).trim();
      } catch (IOException e) {
        log("error", NAMESPACE + ": message not read: " + e.getMessage(), NAMESPACE);
        return;
      }
      if (!text.startsWith("{")) {
        log("error", NAMESPACE + ": message not an object", NAMESPACE);
        return;
      }
      String rest = text.substring(1).trim();
      String answer = "{\"plugin\":" + quote(NAMESPACE) + (rest.equals("}") ? "" : ",") + rest;
      for (String t : targets.getOrDefault(guid, List.of()))
        publish(t + ".OnMessage", gzip(answer.getBytes(StandardCharsets.UTF_8)));
      log("info", NAMESPACE + " answered " + guid, NAMESPACE);
    }
  }

  void run() throws IOException {
    String info = line();
    if (info == null || !info.startsWith("INFO ")) throw new IOException("no INFO from the bus: " + info);
    send("CONNECT {\"verbose\":false,\"pedantic\":false,\"name\":" + quote(NAMESPACE) + "}\r\n");
    subscribe(NAMESPACE + ".echo");
    subscribe("wires");
    send("PING\r\n");
    boolean ready = false;
    for (String l; (l = line()) != null; ) {
      String[] f = l.trim().split("\\s+");
      if (f[0].equals("PING")) {
        send("PONG\r\n");
      } else if (f[0].equals("PONG") && !ready) {
        ready = true;
        log("info", NAMESPACE + " ready", "started");
      } else if (f[0].equals("MSG") && (f.length == 4 || f.length == 5)) {
        byte[] data = new byte[Integer.parseInt(f[f.length - 1]) + 2];
        in.readFully(data);
        onMessage(f[1], f.length == 5 ? f[3] : "", java.util.Arrays.copyOf(data, data.length - 2));
      } else if (f[0].equals("-ERR")) {
        log("error", NAMESPACE + ": bus error " + l, NAMESPACE);
      }
    }
  }

  public static void main(String[] args) {
    String port = System.getenv().getOrDefault("KV_NATS_PORT", "4222");
    try (Socket s = new Socket("127.0.0.1", Integer.parseInt(port))) {
      new Plugin(s).run();
    } catch (IOException | RuntimeException e) {
      log("error", NAMESPACE + ": " + e, NAMESPACE);
      System.exit(1);
    }
  }
}
