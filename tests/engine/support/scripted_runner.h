/*
 * Test double for CommandRunner that records each spec it receives, in call order, before
 * answering. run asks the optional script first and, when there is no script or it returns
 * nothing, answers an unstarted result carrying "not scripted". start always fails with that text
 * and a null child. setScript can swap answers between calls, and exited builds a started result
 * with a given code and output.
 */
#pragma once

#include <QList>
#include <functional>

#include "platform/command_runner.h"

namespace tamrik::test {

// A runner that answers from a function and records every call; programs it is not
// told about fail to start.
class ScriptedRunner final : public CommandRunner {
 public:
  using Script = std::function<std::optional<CommandResult>(const CommandSpec&)>;
  explicit ScriptedRunner(Script script = {}) : m_script(std::move(script)) {}

  QCoro::Task<CommandResult> run(CommandSpec spec) override {
    m_calls.append(spec);
    if (m_script) {
      if (auto r = m_script(spec)) co_return *r;
    }
    CommandResult r;
    r.errorText = QStringLiteral("not scripted");
    co_return r;
  }
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    m_calls.append(spec);
    if (errorText) *errorText = QStringLiteral("not scripted");
    co_return std::unique_ptr<ChildProcess>{};
  }

  const QList<CommandSpec>& calls() const { return m_calls; }
  void setScript(Script script) { m_script = std::move(script); }

  static CommandResult exited(int code, QString out = {}) {
    CommandResult r;
    r.started = true;
    r.exitCode = code;
    r.stdoutText = std::move(out);
    return r;
  }

 private:
  Script m_script;
  QList<CommandSpec> m_calls;
};

}  // namespace tamrik::test
