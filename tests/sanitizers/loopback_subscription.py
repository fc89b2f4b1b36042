"""A subscription on loopback for the tray paths of stress.sh: prints its port,
then answers every GET with one VLESS link to a server at that same port (so a
latency probe finds it open) until it is ended."""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_address[1]
        body = f"vless://11111111-2222-3333-4444-555555555555@127.0.0.1:{port}?encryption=none&security=none&type=tcp#Loopback 1\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
