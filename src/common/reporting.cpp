/*
 * Turns a captured exception into the type name and text shown in reports and logs, and cuts every
 * address in free text down to scheme and host through redactUrl.
 */
#include "common/reporting.h"

#include <QRegularExpression>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/errors.h"
#include "common/log.h"

namespace tamrik {

namespace {

QString demangledName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so the result is freed with std::free; when demangling
  // fails, the raw name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  QString full = QString::fromUtf8(status == 0 && name ? name.get() : type.name());
  // Our own types are shown without their namespace, as a reader of the log knows them.
  if (full.startsWith(QLatin1String("tamrik::"))) full.remove(0, 8);
  return full;
}

}  // namespace

ErrorInfo ErrorInfo::fromException(const std::exception_ptr& error) {
  if (!error) return {QStringLiteral("Error"), QStringLiteral("unknown error")};
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    // AppError is caught before std::exception so that its textForm is used instead of what().
    return {demangledName(typeid(e)), e.textForm()};
  } catch (const std::exception& e) {
    return {demangledName(typeid(e)), QString::fromUtf8(e.what())};
  } catch (...) {
    // Not a std::exception: it carries no name or text to give.
    return {QStringLiteral("Error"), QStringLiteral("unknown error")};
  }
}

QString redactUrlsInText(const QString& text) {
  static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>|]+)"));
  QString out;
  qsizetype last = 0;
  auto it = address.globalMatch(text);
  while (it.hasNext()) {
    const auto match = it.next();
    out += QStringView(text).mid(last, match.capturedStart() - last);
    out += redactUrl(match.captured());
    last = match.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace tamrik
