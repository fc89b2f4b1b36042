// `tamrik-probe documents`: writes the core configuration of many varied share
// links (every protocol, transport, security, cipher and port form the importer
// reads, and the forms the builder refuses) in both modes and with varied
// settings, so that a real core can check each one. Prints what became of the
// links: read or not, written or refused with which reason.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTextStream>
#include <QUrl>

#include "common/errors.h"
#include "common/text.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "first_attempt.h"
#include "probe_commands.h"
#include "servers/import/vless_import.h"

namespace {

using namespace tamrik;

// A small deterministic generator: the same count and seed give the same links.
class Choices {
 public:
  // Passes the seed through one step of the same multiply-and-add that below() uses, so seed 0
  // also starts from a nonzero state. Because quint64 is unsigned, the arithmetic wraps modulo
  // 2^64.
  explicit Choices(quint64 seed) : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  // Advances the state, keeps its top 31 bits (the shift by 33) and reduces them modulo n, giving
  // 0 to n-1, so n must be positive. For n = 6, a shifted value of 20 gives 2.
  int below(int n) {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return int((m_state >> 33) % quint64(n));
  }
  template <size_t N>
  QString pick(const char* const (&options)[N]) {
    // The template deduces N from the array, so every entry can be drawn, and an entry listed
    // twice is drawn twice as often.
    return QString::fromUtf8(options[below(int(N))]);
  }
  // below(100) gives 0 to 99, so chance(30) is true for 30 of the 100 values and chance(0) is
  // never true.
  bool chance(int percent) { return below(100) < percent; }

 private:
  quint64 m_state;
};

// Percent-encodes the UTF-8 bytes outside the unreserved URL characters, so "NL Amsterdam" becomes
// "NL%20Amsterdam". The result is pure ASCII, which is why Latin-1 is enough.
QString pct(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

const char* const kUuids[] = {"3f1c2b6e-8a4d-4c1e-9b2a-7d5e6f8a9b0c", "bf056c34-6104-4249-9cea-8c23845d7539",
                              "11111111-2222-4333-8444-555555555555"};
const char* const kNames[] = {"🇩🇪 Germany 1", "NL Amsterdam", "Bob's Server (Paris)", "The \"Fast\" one",
                              "Япония Токио", "香港 HK 02", "auto US", "[FI] Helsinki!"};
const char* const kPbk = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";

// Of the six cases, the last two fall to the default, so a plain lowercase domain comes two times
// in six. The value 1 + i % 250 keeps the last address part in 1 to 250; for example, i = 260
// gives 203.0.113.11.
QString hostOf(Choices& c, int i) {
  switch (c.below(6)) {
    case 0: return QStringLiteral("203.0.113.%1").arg(1 + i % 250);
    // The number is written in hexadecimal: i = 10 gives [2001:db8::b], with the brackets as part
    // of the link's authority.
    case 1: return QStringLiteral("[2001:db8::%1]").arg(1 + i % 250, 0, 16);
    // The leading digits are percent escapes, so the importer has to decode the host before it can
    // use it.
    case 2: return QStringLiteral("%31%39%38.51.100.%1").arg(1 + i % 250);  // percent-encoded
    case 3: return QStringLiteral("Node%1.Example.NET").arg(i);
    default: return QStringLiteral("n%1.example.com").arg(i);
  }
}

QString fragmentOf(Choices& c) {
  const QString name = c.pick(kNames);
  // Raw names (apostrophes, quotes) fill their line; most are escaped.
  return u'#' + (c.chance(30) ? name : pct(name));
}

// When allowQuic is false, a quic draw becomes tcp, so tcp is then drawn two times in eight.
QString transportQuery(Choices& c, bool allowQuic) {
  const char* const nets[] = {"tcp", "ws", "grpc", "httpupgrade", "h2", "quic", "xhttp", "raw"};
  QString net = c.pick(nets);
  if (net == u"quic" && !allowQuic) net = QStringLiteral("tcp");
  QString q = QStringLiteral("type=") + net;
  // Only the HTTP-like transports get a path, "/p0" to "/p8" escaped with %2F, and half of them
  // also get a host item.
  if (net == u"ws" || net == u"httpupgrade" || net == u"h2" || net == u"xhttp")
    q += QStringLiteral("&path=%2Fp") + QString::number(c.below(9)) + (c.chance(50) ? QStringLiteral("&host=cdn.example.com") : QString());
  if (net == u"grpc") q += QStringLiteral("&serviceName=svc") + QString::number(c.below(9));
  // headerType goes only with the literal "tcp" and never with "raw".
  if (net == u"tcp" && c.chance(10)) q += QStringLiteral("&headerType=http");
  return q;
}

// TLS with a fixed sni is always present. The empty fingerprint, one draw in six, leaves the fp
// item out. alpn is the escaped list "h2,http/1.1".
QString tlsQuery(Choices& c) {
  const char* const fps[] = {"chrome", "firefox", "safari", "randomized", "HelloUnknown", ""};
  QString q = QStringLiteral("&security=tls&sni=sni.example.com");
  const QString fp = c.pick(fps);
  if (!fp.isEmpty()) q += QStringLiteral("&fp=") + fp;
  if (c.chance(40)) q += QStringLiteral("&alpn=h2%2Chttp%2F1.1");
  if (c.chance(50)) q += QStringLiteral("&allowInsecure=1");
  return q;
}

QString vlessLink(Choices& c, int i) {
  QString q;
  // Case 0 is REALITY over plain tcp, case 1 is a transport with no security item, and cases 2 and
  // 3 add TLS. quic is allowed only in the two TLS cases.
  const int security = c.below(4);
  if (security == 0) {
    q = QStringLiteral("type=tcp&security=reality&pbk=") + QLatin1String(kPbk) +
        QStringLiteral("&sid=6ba85179e30d4fc2&sni=www.example.org&fp=chrome");
    if (c.chance(70)) q += QStringLiteral("&flow=xtls-rprx-vision");
  } else {
    q = transportQuery(c, security != 1);
    if (security != 1) q += tlsQuery(c);
    // The vision flow is added only in TLS case 2 over "type=tcp", and then half the time.
    if (security == 2 && q.startsWith(QLatin1String("type=tcp")) && c.chance(50)) q += QStringLiteral("&flow=xtls-rprx-vision");
  }
  // "none" is listed twice, so it is drawn two times in five. An empty draw writes "encryption="
  // with no value half the time and otherwise leaves the item out.
  const char* const encryptions[] = {"none", "none", "", "NONE", "mlkem768x25519plus.native.0rtt.K"};
  const QString encryption = c.pick(encryptions);
  if (!encryption.isEmpty() || c.chance(50)) q += QStringLiteral("&encryption=") + encryption;
  // The port is 443, 1443 or 2443.
  return QStringLiteral("vless://") + QString::fromLatin1(kUuids[c.below(3)]) + u'@' + hostOf(c, i) + u':' +
         QString::number(443 + c.below(3) * 1000) + u'?' + q + fragmentOf(c);
}

QString vmessLink(Choices& c, int i) {
  const char* const ciphers[] = {"auto", "", "aes-128-gcm", "chacha20-poly1305", "none", "zero", "Auto"};
  const char* const nets[] = {"tcp", "ws", "grpc", "httpupgrade", "h2"};
  const QString net = c.pick(nets);
  const bool tls = c.chance(60);
  QString host = hostOf(c, i);
  // The JSON "add" field takes the bare address, so "[2001:db8::b]" becomes "2001:db8::b".
  if (host.startsWith(u'[')) host = host.mid(1, host.size() - 2);
  if (host.contains(u'%')) host = QStringLiteral("198.51.100.7");  // a JSON value, not a link's authority
  // Double quotes in the name become apostrophes so the JSON stays well formed. The port is 443 or
  // 7443, "tls" is empty when TLS was not drawn, and grpc gets "svc" as its path.
  QString json = QStringLiteral(R"({"v":"2","ps":"%1","add":"%2","port":"%3","id":"%4","aid":"0","scy":"%5",)"
                                R"("net":"%6","type":"none","host":"%7","path":"%8","tls":"%9")")
                     .arg(c.pick(kNames).replace(u'"', u'\''), host, QString::number(443 + c.below(2) * 7000),
                          QString::fromLatin1(kUuids[c.below(3)]), c.pick(ciphers), net,
                          c.chance(50) ? QStringLiteral("cdn.example.com") : QString(),
                          net == u"grpc" ? QStringLiteral("svc") : QStringLiteral("/vm"), tls ? QStringLiteral("tls") : QString());
  // The object is closed only after this line, so the TLS fields can still go inside it.
  if (tls) json += QStringLiteral(R"(,"sni":"sni.example.com","fp":"chrome","allowInsecure":true)");
  json += u'}';
  return QStringLiteral("vmess://") + encodeBase64(json.toUtf8());
}

QString trojanLink(Choices& c, int i) {
  QString q = transportQuery(c, true);
  // Draw 0 writes security=none, draw 1 leaves the item out, and draws 2 to 4 write TLS items, so
  // three links in five carry them.
  const int security = c.below(5);
  if (security == 0) {
    q += QStringLiteral("&security=none");
  } else if (security == 1) {
    // No security item: TLS is the default.
  } else {
    q += tlsQuery(c);
  }
  // The password contains '@', which pct escapes as %40. This leaves one literal '@' between the
  // password and the host. The port is 443 or 8443.
  return QStringLiteral("trojan://") + pct(QStringLiteral("tr-pw-%1@x").arg(i)) + u'@' + hostOf(c, i) + u':' +
         QString::number(443 + c.below(2) * 8000) + u'?' + q + fragmentOf(c);
}

QString shadowsocksLink(Choices& c, int i) {
  const struct {
    const char* method;
    const char* password;
  } methods[] = {
      {"aes-128-gcm", "ss-pw"},
      {"aes-256-gcm", "ss-pw"},
      {"chacha20-ietf-poly1305", "ss-pw"},
      {"chacha20-poly1305", "ss-pw"},
      {"xchacha20-poly1305", "ss-pw"},
      {"AEAD_AES_128_GCM", "ss-pw"},
      {"aead_aes_256_gcm", "ss-pw"},
      {"aead_chacha20_poly1305", "ss-pw"},
      {"plain", "ss-pw"},
      {"2022-blake3-aes-128-gcm", "EjcQZ8dW2DdUpUPzu0quyA=="},
      {"2022-blake3-aes-256-gcm", "1Tlt8HxYyic0g9siVxepKuSCjtTZUkF0BBEv+xMaCv0="},
      {"2022-blake3-chacha20-poly1305", "1v0YbSGqMeENprSkMjjBeAToTuS/9RaJKNNhaXC1Xqc="},
      {"2022-blake3-aes-128-gcm", "EjcQZ8dW2DdUpUPzu0quyA==:3LLp8TiCLkC3PvV8sNysnA=="},
      {"rc4", "ss-pw"},
  };
  // All fourteen entries are equally likely. The 2022 entries carry their own password strings,
  // one of them in two colon-separated parts, while the rest share one.
  const auto& m = methods[c.below(int(std::size(methods)))];
  // Before encoding, the user part is "method:password", for example "aes-128-gcm:ss-pw".
  const QByteArray user = QByteArray(m.method) + ':' + m.password;
  // Half the time this is URL-safe base64 without trailing '=', otherwise standard base64 with
  // padding, so both forms reach the importer.
  const QString encoded = c.chance(50) ? QString::fromLatin1(user.toBase64(QByteArray::Base64UrlEncoding |
                                                                              QByteArray::OmitTrailingEquals))
                                       : QString::fromLatin1(user.toBase64());
  // The port is 8388, 8389 or 8390, and the "?type=tcp" query is present half the time.
  return QStringLiteral("ss://") + encoded + u'@' + hostOf(c, i) + u':' + QString::number(8388 + c.below(3)) +
         (c.chance(50) ? QStringLiteral("?type=tcp") : QString()) + fragmentOf(c);
}

QString hysteria2Link(Choices& c, int i) {
  // The ports are single numbers, a range and comma-joined lists. "443" is listed twice, so it is
  // drawn two times in six.
  const char* const ports[] = {"443", "8443", "20000-50000", "443,20000-30000", "1000,2000,3000-3100", "443"};
  QString port = c.pick(ports);
  QString q = QStringLiteral("sni=sni.example.com");
  // When the sni is dropped, any later item starts the query with '&' directly after "/?".
  if (c.chance(20)) q = QString();  // no sni: the host's name goes
  if (c.chance(50)) q += QStringLiteral("&obfs=salamander&obfs-password=ob-%1").arg(i);
  if (c.chance(50)) q += QStringLiteral("&insecure=1");
  if (c.chance(30)) q += QStringLiteral("&alpn=h3");
  if (c.chance(15)) q += QStringLiteral("&mport=40000-41000");
  // This item can follow the salamander one, which gives two obfs items in one link.
  if (c.chance(5)) q += QStringLiteral("&obfs=gecko");  // refused: no such obfuscation
  return (c.chance(50) ? QStringLiteral("hysteria2://") : QStringLiteral("hy2://")) + QStringLiteral("auth-%1@").arg(i) +
         hostOf(c, i) + u':' + port + QStringLiteral("/?") + q + fragmentOf(c);
}

QString variedLink(quint64 seed, int i) {
  // Each link gets its own generator made from the seed and its index, so link i never depends on
  // the links before it. For seed 1 and i = 7, the generator's seed is 1000010.
  Choices c(seed * 1000003ULL + quint64(i));
  // i = 7 gives 7 % 5 = 2, a trojan link.
  switch (i % 5) {
    case 0: return vlessLink(c, i);
    case 1: return vmessLink(c, i);
    case 2: return trojanLink(c, i);
    case 3: return shadowsocksLink(c, i);
    default: return hysteria2Link(c, i);
  }
}

// Settings that change the document's shape, one per link in turn.
Profile variedSettings(int i) {
  Profile p = Profile::initial();
  // Six settings against five protocols means every pairing comes once in each 30 consecutive
  // links. For example, i = 7 is trojan with gaming routing, and case 0 keeps the initial profile.
  switch (i % 6) {
    case 1: p.gamingRoutingEnabled = true; break;
    case 2: p.ruAppGuardEnabled = true; break;
    case 3:
      p.telegramWsProxyEnabled = true;
      p.telegramBypassIp = QStringLiteral("198.51.100.1");
      p.telegramBypassPort = 1080;
      break;
    case 4:
      p.vpnIncludedDomains = {QStringLiteral("пример.рф")};
      p.advancedDnsPrimary = QStringLiteral("https://dns.google/dns-query");
      break;
    case 5: p.advancedDnsPrimary = QStringLiteral("1.1.1.1"); break;
    default: break;
  }
  return p;
}

int runDocuments(const QStringList& args) {
  int count = 0;
  quint64 seed = 1;
  QString outDir;
  // Arguments are read as flag-value pairs. A repeated flag keeps its last value, and an unknown
  // flag or a number that cannot be parsed is a usage error.
  for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
    bool ok = true;
    if (args[i] == u"--count") {
      count = args[i + 1].toInt(&ok);
    } else if (args[i] == u"--seed") {
      seed = args[i + 1].toULongLong(&ok);
    } else if (args[i] == u"--out") {
      outDir = args[i + 1];
    } else {
      ok = false;
    }
    if (!ok) return probe::usageError(QStringLiteral("documents"));
  }
  // An odd argument count leaves the last item unread by the loop, so it is rejected here. A
  // missing --out and a count of zero or below are rejected too.
  if (count <= 0 || outDir.isEmpty() || args.size() % 2 != 0) return probe::usageError(QStringLiteral("documents"));
  if (!QDir().mkpath(outDir)) {
    QTextStream(stderr) << "cannot make the output folder\n";
    return 1;
  }
  // links.txt holds every generated link, one per line, including the unread ones, so line i + 1
  // is the link behind documents numbered i.
  QFile linksFile(QDir(outDir).filePath(QStringLiteral("links.txt")));
  if (!linksFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream(stderr) << "cannot write the list of links\n";
    return 1;
  }
  int unread = 0;
  int written = 0;
  QMap<QString, int> refusals;
  QMap<QString, int> writtenByProtocol;
  QMap<QString, int> portLists;
  for (int i = 0; i < count; ++i) {
    const QString link = variedLink(seed, i);
    linksFile.write(link.toUtf8() + '\n');
    // A link the importer cannot read is counted as unread and gets no documents.
    const auto server = VlessImport::parseProxyLink(link);
    if (!server) {
      ++unread;
      continue;
    }
    // This is counted once per read link, before the modes, while the server_ports count below is
    // counted per document.
    if (!server->vless->serverPorts.isEmpty()) ++portLists[QStringLiteral("port lists read")];
    // Each mode is tried on its own, so one link can give two documents, two refusals, or one of
    // each.
    for (const DesktopRuntimeMode mode : {DesktopRuntimeMode::proxy, DesktopRuntimeMode::tun}) {
      try {
        // A refused form ends the build with an AppError. Its message is the refusal's key, so
        // identical reasons are counted together.
        const Json doc = SingBoxConfigBuilder::build(buildDesktopVpnConfig(variedSettings(i), *server, mode),
                                                     probe::firstAttempt(mode, CorePlatform::other));
        // The file name is the index padded to five digits, then the mode's name: link 7 goes to
        // "00007-" followed by that name and ".json".
        QFile file(QDir(outDir).filePath(QStringLiteral("%1-%2.json").arg(i, 5, 10, QChar(u'0')).arg(toString(mode))));
        // A failed open or write ends the run with exit code 1, and the documents already written
        // stay in the folder.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(SingBoxConfigBuilder::serialize(doc)) < 0) {
          QTextStream(stderr) << "cannot write a document\n";
          return 1;
        }
        ++written;
        // A server with no protocol set is counted under "vless".
        ++writtenByProtocol[server->vless->protocol.value_or(QStringLiteral("vless"))];
        if (doc["outbounds"][0].contains("server_ports")) ++portLists[QStringLiteral("documents with server_ports")];
      } catch (const AppError& error) {
        ++refusals[error.message()];
      }
    }
  }
  // QMap iterates in key order, so the protocol, port-list and refusal lines come out sorted by
  // their text.
  QTextStream out(stdout);
  out << count << " links, " << (count - unread) << " read, " << unread << " not read\n";
  out << written << " documents written";
  for (auto it = writtenByProtocol.cbegin(); it != writtenByProtocol.cend(); ++it) out << ", " << it.value() << " " << it.key();
  out << "\n";
  for (auto it = portLists.cbegin(); it != portLists.cend(); ++it) out << it.value() << " " << it.key() << "\n";
  for (auto it = refusals.cbegin(); it != refusals.cend(); ++it) out << it.value() << " refused: " << it.key() << "\n";
  // Refusals and unread links do not change the result: the exit code is 0 whenever every file
  // could be written.
  return 0;
}

// As a namespace-scope object, this is built before main runs, and it passes the command's name,
// usage line, description and runDocuments to Registration.
const tamrik::probe::Registration documentsCommand(
    QStringLiteral("documents"), QStringLiteral("--count N --out DIR [--seed S]"),
    QStringLiteral("writes the core configuration of N varied share links in both modes into DIR, with the links"),
    runDocuments);

}  // namespace
