#include <gtest/gtest.h>

#include "common/errors.h"

using namespace tamrik;
using namespace std::chrono_literals;

TEST(TimeoutErrorText, MatchesTheFixedForm) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* text;
  } cases[] = {
      {75s, "TimeoutException after 0:01:15.000000: Future not completed"},
      {8s, "TimeoutException after 0:00:08.000000: Future not completed"},
      {60s, "TimeoutException after 0:01:00.000000: Future not completed"},
      {1500ms, "TimeoutException after 0:00:01.500000: Future not completed"},
      {std::chrono::hours(2) + 3s, "TimeoutException after 2:00:03.000000: Future not completed"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeoutError(c.limit).textForm(), QString::fromLatin1(c.text));
}

TEST(AppErrorText, PrefixesExceptionAndStripsBack) {
  const AppError error(QStringLiteral("No server available"));
  EXPECT_EQ(error.textForm(), QStringLiteral("Exception: No server available"));
  EXPECT_EQ(stripExceptionPrefix(error.textForm()), QStringLiteral("No server available"));
  EXPECT_EQ(stripExceptionPrefix(QStringLiteral("plain")), QStringLiteral("plain"));
  EXPECT_STREQ(error.what(), "No server available");
}

TEST(ErrorTextForm, CoversEveryKindOfThrow) {
  EXPECT_EQ(errorTextForm(std::make_exception_ptr(AppError(QStringLiteral("x")))), QStringLiteral("Exception: x"));
  EXPECT_EQ(errorTextForm(std::make_exception_ptr(TimeoutError(3s))),
            QStringLiteral("TimeoutException after 0:00:03.000000: Future not completed"));
  EXPECT_EQ(errorTextForm(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral("Exception: boom"));
  EXPECT_EQ(errorTextForm(std::make_exception_ptr(42)), QStringLiteral("Exception: unknown error"));
}

#include "common/log.h"

TEST(RedactUrl, KeepsOnlySchemeAndHost) {
  EXPECT_EQ(redactUrl(QStringLiteral("https://sub.example.com/api/sub/SECRET-TOKEN?x=1")),
            QStringLiteral("https://sub.example.com"));
  EXPECT_EQ(redactUrl(QStringLiteral("https://user:pass@example.com:8443/p")), QStringLiteral("https://example.com"));
  EXPECT_EQ(redactUrl(QStringLiteral("not a url")), QStringLiteral("<redacted>"));
  EXPECT_EQ(redactUrl(QString()), QStringLiteral("<redacted>"));
}
