#include "servers/models/proxy_protocol.h"

#include <algorithm>

#include "common/text.h"

namespace tamrik {

namespace {

using L = QLatin1String;

constexpr std::array<ProxyProtocolEntry, kProxyProtocolCount> kProtocols = {{
    {ProxyProtocol::vless, L("vless"), {L("vless"), L()}, {L("vless"), L()}, L("vless"), CoreType::xray, false},
    {ProxyProtocol::vmess, L("vmess"), {L("vmess"), L()}, {L("vmess"), L()}, L("vmess"), CoreType::singBox, false},
    {ProxyProtocol::trojan, L("trojan"), {L("trojan"), L()}, {L("trojan"), L()}, L("trojan"), CoreType::singBox, false},
    {ProxyProtocol::shadowsocks, L("shadowsocks"), {L("ss"), L()}, {L("shadowsocks"), L("ss")}, L("ss"),
     CoreType::singBox, false},
    {ProxyProtocol::hysteria2, L("hysteria2"), {L("hy2"), L("hysteria2")}, {L("hysteria2"), L("hy2")}, L("hy2"),
     CoreType::singBox, true},
}};

// Kinds of the proxy configurations providers publish that name a protocol the
// core is not asked to run here, or a routing type with no server of its own.
// "http" is also a transport's name.
struct ForeignKind {
  QLatin1String word;
  bool transportToo;
};
constexpr ForeignKind kForeignKinds[] = {
    {L("tuic"), false},   {L("anytls"), false}, {L("shadowtls"), false}, {L("wireguard"), false},
    {L("hysteria"), false}, {L("naive"), false}, {L("socks"), false},    {L("http"), true},
    {L("ssh"), false},    {L("tor"), false},    {L("selector"), false},  {L("urltest"), false},
    {L("direct"), false}, {L("block"), false},  {L("dns"), false},
};

bool startsWithIgnoringAsciiCase(QStringView text, QLatin1String word) {
  if (text.size() < word.size()) return false;
  for (qsizetype i = 0; i < word.size(); ++i) {
    char16_t u = text.at(i).unicode();
    if (u >= 'A' && u <= 'Z') u = char16_t(u + 32);
    if (u != char16_t(uchar(word.at(i).toLatin1()))) return false;
  }
  return true;
}

}  // namespace

const std::array<ProxyProtocolEntry, kProxyProtocolCount>& proxyProtocols() { return kProtocols; }

const ProxyProtocolEntry& entryOf(ProxyProtocol protocol) { return kProtocols[std::size_t(protocol)]; }

QString toString(ProxyProtocol protocol) { return QString(entryOf(protocol).name); }

QString idWord(ProxyProtocol protocol) { return QString(entryOf(protocol).idWord); }

std::optional<ProxyProtocol> protocolOfKind(QStringView kind) {
  const QStringView text = trimView(kind);
  for (const ProxyProtocolEntry& entry : kProtocols)
    for (QLatin1String word : entry.kinds)
      if (!word.isEmpty() && text.compare(word, Qt::CaseInsensitive) == 0) return entry.protocol;
  return std::nullopt;
}

std::optional<ProxyProtocol> protocolOfLink(QStringView link) {
  // No letter beyond ASCII lowers into a scheme's letters followed by "://"
  // (the two that lower into ASCII give a "k", or an "i" with a combining dot),
  // so comparing ASCII letters alone answers as lower-casing the head would.
  for (const ProxyProtocolEntry& entry : kProtocols) {
    for (QLatin1String word : entry.schemes) {
      if (word.isEmpty() || !startsWithIgnoringAsciiCase(link, word)) continue;
      if (link.mid(word.size()).startsWith(QLatin1String("://"))) return entry.protocol;
    }
  }
  return std::nullopt;
}

std::optional<ProxyProtocol> protocolOfBlock(const std::optional<QString>& name) {
  if (!name) return ProxyProtocol::vless;
  return protocolOfKind(*name);
}

bool isForeignProtocolKind(QStringView lowerKind) {
  return std::any_of(std::begin(kForeignKinds), std::end(kForeignKinds),
                     [&](const ForeignKind& k) { return lowerKind == k.word; });
}

bool isProtocolOnlyWord(QStringView lowerWord) {
  for (const ProxyProtocolEntry& entry : kProtocols)
    for (QLatin1String word : entry.kinds)
      if (!word.isEmpty() && lowerWord == word) return true;
  return std::any_of(std::begin(kForeignKinds), std::end(kForeignKinds),
                     [&](const ForeignKind& k) { return !k.transportToo && lowerWord == k.word; });
}

constexpr std::size_t schemeWordCount() {
  std::size_t n = 0;
  for (const ProxyProtocolEntry& entry : kProtocols)
    for (QLatin1String word : entry.schemes)
      if (!word.isEmpty()) ++n;
  return n;
}
// The array below is filled from the table: a scheme word added to a row
// must grow it, or the fill would run past its end.
static_assert(schemeWordCount() == std::tuple_size_v<std::remove_cvref_t<decltype(linkSchemeWords())>>,
              "linkSchemeWords' size is the number of scheme words in the table");

const std::array<QLatin1String, 6>& linkSchemeWords() {
  static const std::array<QLatin1String, 6> words = [] {
    std::array<QLatin1String, 6> out{};
    std::size_t n = 0;
    for (const ProxyProtocolEntry& entry : kProtocols)
      for (QLatin1String word : entry.schemes)
        if (!word.isEmpty()) out[n++] = word;
    std::stable_sort(out.begin(), out.end(), [](QLatin1String a, QLatin1String b) { return a.size() > b.size(); });
    return out;
  }();
  return words;
}

}  // namespace tamrik
