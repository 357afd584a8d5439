// A plug-in of the end-to-end tests, built by the robot with the Go tool chain (or prebuilt by the test).
// It speaks the bus's text protocol with the standard library alone: it serves the creation requests of
// "<namespace>.echo", learns its nodes' targets from "wires", and answers each message on a node's subject
// by sending it on to those targets with the member "plugin" set to its namespace. The test writes the
// namespace over the placeholder below.
package main

import (
	"bufio"
	"bytes"
	"compress/gzip"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"os"
	"strconv"
	"strings"
)

const namespace = "@NAMESPACE@"

type plugin struct {
	conn    net.Conn
	in      *bufio.Reader
	sid     int
	nodes   map[string]bool     // created node ids
	targets map[string][]string // node id -> the targets of its first port
}

func logLine(level, msg, status string) {
	line, _ := json.Marshal(map[string]string{"level": level, "msg": msg, "status": status})
	os.Stdout.Write(append(line, '\n'))
}

func (p *plugin) send(format string, args ...any) error {
	_, err := fmt.Fprintf(p.conn, format, args...)
	return err
}

func (p *plugin) subscribe(subject string) error {
	p.sid++
	return p.send("SUB %s %d\r\n", subject, p.sid)
}

func (p *plugin) publish(subject string, data []byte) error {
	if err := p.send("PUB %s %d\r\n", subject, len(data)); err != nil {
		return err
	}
	_, err := p.conn.Write(append(data, '\r', '\n'))
	return err
}

func (p *plugin) line() (string, error) {
	l, err := p.in.ReadString('\n')
	return strings.TrimRight(l, "\r\n"), err
}

func gunzip(data []byte) ([]byte, error) {
	r, err := gzip.NewReader(bytes.NewReader(data))
	if err != nil {
		return nil, err
	}
	return io.ReadAll(r)
}

func gz(data []byte) []byte {
	var b bytes.Buffer
	w := gzip.NewWriter(&b)
	w.Write(data)
	w.Close()
	return b.Bytes()
}

func (p *plugin) onMessage(subject, reply string, data []byte) error {
	switch {
	case subject == namespace+".echo":
		var config struct {
			Guid string `json:"guid"`
		}
		if err := json.Unmarshal(data, &config); err != nil || config.Guid == "" {
			logLine("error", namespace+": bad configuration", namespace)
		} else if !p.nodes[config.Guid] {
			p.nodes[config.Guid] = true
			if err := p.subscribe(config.Guid + ".>"); err != nil {
				return err
			}
		}
		return p.publish(reply, nil)
	case subject == "wires":
		var flow struct {
			Guid  string
			Wires [][]string
		}
		if json.Unmarshal(data, &flow) == nil && p.nodes[flow.Guid] && len(flow.Wires) > 0 {
			p.targets[flow.Guid] = flow.Wires[0]
		}
		return nil
	case strings.HasSuffix(subject, ".OnMessage"):
		guid := strings.TrimSuffix(subject, ".OnMessage")
		text, err := gunzip(data)
		var msg map[string]any
		if err == nil {
			err = json.Unmarshal(text, &msg)
		}
		if err != nil {
			logLine("error", namespace+": message not read: "+err.Error(), namespace)
			return nil
		}
		msg["plugin"] = namespace
		out, _ := json.Marshal(msg)
		for _, t := range p.targets[guid] {
			if err := p.publish(t+".OnMessage", gz(out)); err != nil {
				return err
			}
		}
		logLine("info", namespace+" answered "+guid, namespace)
	}
	return nil
}

func run() error {
	port := os.Getenv("KV_NATS_PORT")
	if port == "" {
		port = "4222"
	}
	conn, err := net.Dial("tcp", "127.0.0.1:"+port)
	if err != nil {
		return err
	}
	defer conn.Close()
	p := &plugin{conn: conn, in: bufio.NewReader(conn), nodes: map[string]bool{}, targets: map[string][]string{}}
	if l, err := p.line(); err != nil || !strings.HasPrefix(l, "INFO ") {
		return fmt.Errorf("no INFO from the bus: %q %v", l, err)
	}
	if err := p.send("CONNECT {\"verbose\":false,\"pedantic\":false,\"name\":%q}\r\n", namespace); err != nil {
		return err
	}
	for _, s := range []string{namespace + ".echo", "wires"} {
		if err := p.subscribe(s); err != nil {
			return err
		}
	}
	if err := p.send("PING\r\n"); err != nil {
		return err
	}
	ready := false
	for {
		l, err := p.line()
		if err != nil {
			if err == io.EOF {
				return nil
			}
			return err
		}
		f := strings.Fields(l)
		switch {
		case len(f) == 0:
		case f[0] == "PING":
			err = p.send("PONG\r\n")
		case f[0] == "PONG" && !ready:
			ready = true
			logLine("info", namespace+" ready", "started")
		case f[0] == "MSG" && (len(f) == 4 || len(f) == 5):
			n, convErr := strconv.Atoi(f[len(f)-1])
			if convErr != nil {
				return convErr
			}
			data := make([]byte, n+2)
			if _, err := io.ReadFull(p.in, data); err != nil {
				return err
			}
			reply := ""
			if len(f) == 5 {
				reply = f[3]
			}
			err = p.onMessage(f[1], reply, data[:n])
		case f[0] == "-ERR":
			logLine("error", namespace+": bus error "+l, namespace)
		}
		if err != nil {
			return err
		}
	}
}

func main() {
	if err := run(); err != nil {
		logLine("error", namespace+": "+err.Error(), namespace)
		os.Exit(1)
	}
}
