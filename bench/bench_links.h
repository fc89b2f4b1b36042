#pragma once

// Subscription bodies for the benchmarks, made in code: share links of the five
// protocols in turn. By default their names are shaped like those of real
// subscriptions (seeded, so every run reads the same body): a flag emoji, the
// country in Latin, Cyrillic, CJK or Arabic letters, a city or a tag; VMess
// carries its name in "ps", as raw UTF-8 or as backslash-u escapes the way encoders that
// keep to ASCII write it; the names of the other links are percent-encoded
// UTF-8. Plain ASCII names ("NL 1") are the second row.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <zlib.h>

#include "common/text.h"

namespace tamrik::bench {

enum class Names : std::uint8_t { realistic, ascii };

// Which links a body holds: the five protocols in turn, or one of them.
enum class Protocols : std::uint8_t { all, vless, vmess, trojan, shadowsocks, hysteria2 };

namespace detail {

// A small seeded generator (SplitMix64): the same names on every machine.
class Seeded {
 public:
  explicit Seeded(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return int(next() % std::uint64_t(n)); }

 private:
  std::uint64_t m_state;
};

struct Country {
  const char* code;
  const char* names[4];  // Latin, Cyrillic, CJK, Arabic
  const char* cities[2];
};

inline const Country& countryOf(int i) {
  static const Country countries[] = {
      {"DE", {"Germany", "Германия", "德国", "ألمانيا"}, {"Frankfurt", "Berlin"}},
      {"NL", {"Netherlands", "Нидерланды", "荷兰", "هولندا"}, {"Amsterdam", "Rotterdam"}},
      {"FI", {"Finland", "Финляндия", "芬兰", "فنلندا"}, {"Helsinki", "Хельсинки"}},
      {"US", {"United States", "США", "美国", "الولايات المتحدة"}, {"New York", "Los Angeles"}},
      {"JP", {"Japan", "Япония", "日本", "اليابان"}, {"東京", "大阪"}},
      {"RU", {"Russia", "Россия", "俄罗斯", "روسيا"}, {"Москва", "Санкт-Петербург"}},
      {"KZ", {"Kazakhstan", "Казахстан", "哈萨克斯坦", "كازاخستان"}, {"Алматы", "Astana"}},
      {"AE", {"UAE", "ОАЭ", "阿联酋", "الإمارات"}, {"دبي", "Abu Dhabi"}},
      {"TR", {"Turkey", "Турция", "土耳其", "تركيا"}, {"Istanbul", "Стамбул"}},
      {"HK", {"Hong Kong", "Гонконг", "香港", "هونغ كونغ"}, {"香港", "Kowloon"}},
      {"SG", {"Singapore", "Сингапур", "新加坡", "سنغافورة"}, {"Singapore", "新加坡"}},
      {"KR", {"Korea", "Корея", "韩国", "كوريا"}, {"서울", "Busan"}},
      {"PL", {"Poland", "Польша", "波兰", "بولندا"}, {"Warsaw", "Варшава"}},
      {"SE", {"Sweden", "Швеция", "瑞典", "السويد"}, {"Stockholm", "Стокгольм"}},
  };
  return countries[i % int(std::size(countries))];
}

inline QString flagOf(const char* code) {
  QString flag;
  for (const char* c = code; *c; ++c) {
    const char32_t indicator = 0x1F1E6 + char32_t(*c - 'A');
    flag += QString::fromUcs4(&indicator, 1);
  }
  return flag;
}

// A name as subscriptions carry them: "🇩🇪 Германия Frankfurt 12 | 1 Gbps".
inline QString realisticName(int i, Seeded& random) {
  static const char* const tails[] = {"", "", " | 1 Gbps", " ⚡", " 🚀 VIP", " [Premium]", " — резерв", " 高速"};
  const Country& country = countryOf(random.below(1000));
  return flagOf(country.code) + u' ' + QString::fromUtf8(country.names[random.below(4)]) + u' ' +
         QString::fromUtf8(country.cities[random.below(2)]) + u' ' + QString::number(i) +
         QString::fromUtf8(tails[random.below(int(std::size(tails)))]);
}

// The text as a JSON string's inside, every character beyond ASCII written as
// backslash-u escapes (surrogate pairs for the flags), as ASCII-only encoders do.
inline QString asciiJsonEscaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      if (c == u'"' || c == u'\\') out += u'\\';
      out += c;
    } else {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
  }
  return out;
}

}  // namespace detail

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

inline QString generatedLinks(int count, const BenchServers& at = {}, Names names = Names::realistic,
                              Protocols only = Protocols::all) {
  QStringList links;
  links.reserve(count);
  detail::Seeded random(20261217);
  const bool ascii = names == Names::ascii;
  // A link's name as its fragment: percent-encoded UTF-8, as most are written.
  const auto fragment = [](const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); };
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    const QString name = ascii ? QString() : detail::realisticName(i, random);
    const int protocol = only == Protocols::all ? i % 5 : int(only) - 1;
    switch (protocol) {
      case 0:
        links << QStringLiteral("vless://0b6f1e34-9d1c-4c4e-8d67-") + n.rightJustified(12, u'0') + u'@' + at.address(i, "443") +
                     QStringLiteral("?type=tcp&security=reality&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179&sni=www.example.org"
                                    "&fp=chrome&flow=xtls-rprx-vision#") +
                     (ascii ? QStringLiteral("%F0%9F%87%A9%F0%9F%87%AA%20Germany%20") + n : fragment(name));
        break;
      case 1: {
        // Every third encoder keeps to ASCII and escapes the name.
        const QString ps = ascii ? QStringLiteral("NL ") + n
                                 : (random.below(3) == 0 ? detail::asciiJsonEscaped(name) : name);
        links << QStringLiteral("vmess://") +
                     encodeBase64((QStringLiteral("{\"v\":\"2\",\"ps\":\"") + ps + QStringLiteral("\",\"add\":\"") +
                                   at.host(i) + QStringLiteral("\",\"port\":\"") + at.port("443") +
                                   QStringLiteral("\",\"id\":\"5a5a5a5a-2222-4b4b-8c8c-") +
                                   n.rightJustified(12, u'0') +
                                   QStringLiteral("\",\"aid\":\"0\",\"net\":\"ws\",\"path\":\"/ray\",\"tls\":\"tls\"}"))
                                      .toUtf8());
        break;
      }
      case 2:
        links << QStringLiteral("trojan://secret") + n + u'@' + at.address(i, "8443") +
                     QStringLiteral("?type=ws&path=%2Fws&host=cdn.example.net&sni=sni.example.net#") +
                     (ascii ? QStringLiteral("Finland%20") + n : fragment(name));
        break;
      case 3:
        links << QStringLiteral("ss://") + encodeBase64(("chacha20-ietf-poly1305:pass" + n).toUtf8()) + u'@' + at.address(i, "8388") +
                     u'#' + (ascii ? QStringLiteral("Sweden%20") + n : fragment(name));
        break;
      default:
        links << QStringLiteral("hy2://pass") + n + u'@' + at.address(i, "443") +
                     QStringLiteral("?sni=real.example.org&obfs=salamander&obfs-password=ob&alpn=h3#") +
                     (ascii ? QStringLiteral("auto%20Poland%20") + n : fragment(name));
    }
  }
  return links.join(u'\n');
}

// The links as most providers serve them: one base64 text.
inline QString generatedBase64Body(int count, const BenchServers& at = {}, Names names = Names::realistic) {
  return encodeBase64(generatedLinks(count, at, names).toUtf8());
}

// A body as providers send them: gzipped (fast level, as a server compressing on
// the fly would); empty if zlib fails.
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
