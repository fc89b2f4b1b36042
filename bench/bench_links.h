#pragma once

// Subscription bodies for the benchmarks, made in code: share links of the five
// protocols in turn with names shaped like real ones (flags, escaped spaces).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <zlib.h>

#include "common/text.h"

namespace tamrik::bench {

// Where the generated servers live: host names as real bodies mostly carry them,
// or (for benchmarks whose controller probes and connects) every server at one
// loopback address and port, so that nothing is looked up or sent off this machine.
struct BenchServers {
  QString hostPort;  // "127.0.0.1:PORT"; empty for host names and protocol ports

  QString address(int i, const char* defaultPort) const {
    if (!hostPort.isEmpty()) return hostPort;
    return QStringLiteral("srv") + QString::number(i) + QStringLiteral(".example.net:") + QLatin1String(defaultPort);
  }
  QString host(int i) const {
    if (!hostPort.isEmpty()) return hostPort.section(u':', 0, 0);
    return QStringLiteral("srv") + QString::number(i) + QStringLiteral(".example.net");
  }
  QString port(const char* defaultPort) const {
    return hostPort.isEmpty() ? QString::fromLatin1(defaultPort) : hostPort.section(u':', 1);
  }
};

inline QString generatedLinks(int count, const BenchServers& at = {}) {
  QStringList links;
  links.reserve(count);
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    switch (i % 5) {
      case 0:
        links << QStringLiteral("vless://0b6f1e34-9d1c-4c4e-8d67-") + n.rightJustified(12, u'0') + u'@' + at.address(i, "443") +
                     QStringLiteral("?type=tcp&security=reality&pbk=pUbKeYpUbKeY&sid=6ba85179&sni=www.example.org"
                                    "&fp=chrome&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20") + n;
        break;
      case 1:
        links << QStringLiteral("vmess://") +
                     encodeBase64((QStringLiteral("{\"v\":\"2\",\"ps\":\"NL ") + n + QStringLiteral("\",\"add\":\"") +
                                   at.host(i) + QStringLiteral("\",\"port\":\"") + at.port("443") +
                                   QStringLiteral("\",\"id\":\"5a5a5a5a-2222-4b4b-8c8c-") +
                                   n.rightJustified(12, u'0') +
                                   QStringLiteral("\",\"aid\":\"0\",\"net\":\"ws\",\"path\":\"/ray\",\"tls\":\"tls\"}"))
                                      .toUtf8());
        break;
      case 2:
        links << QStringLiteral("trojan://secret") + n + u'@' + at.address(i, "8443") +
                     QStringLiteral("?type=ws&path=%2Fws&host=cdn.example.net&sni=sni.example.net#Finland%20") + n;
        break;
      case 3:
        links << QStringLiteral("ss://") + encodeBase64(("chacha20-ietf-poly1305:pass" + n).toUtf8()) + u'@' + at.address(i, "8388") +
                     QStringLiteral("#Sweden%20") + n;
        break;
      default:
        links << QStringLiteral("hy2://pass") + n + u'@' + at.address(i, "443") +
                     QStringLiteral("?sni=real.example.org&obfs=salamander&obfs-password=ob&alpn=h3#auto%20Poland%20") + n;
    }
  }
  return links.join(u'\n');
}

// The links as most providers serve them: one base64 text.
inline QString generatedBase64Body(int count, const BenchServers& at = {}) {
  return encodeBase64(generatedLinks(count, at).toUtf8());
}

// A body as a provider sends one too large to pass uncompressed: gzipped (fast
// level, as a server compressing on the fly would); empty if zlib fails.
inline QByteArray gzipped(const QByteArray& body) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  QByteArray out(qsizetype(deflateBound(&stream, uLong(body.size()))), Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
  stream.avail_in = uInt(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.truncate(qsizetype(stream.total_out));
  deflateEnd(&stream);
  return rc == Z_STREAM_END ? out : QByteArray();
}

}  // namespace tamrik::bench
