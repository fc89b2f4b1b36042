/*
 * Supplies the logs page's texts in English, Russian, Spanish and German. Each table row holds one
 * key with its four translations. On first use they are spread into a per-language hash of key to
 * text. LogsI18n::t picks the table for its language code and looks the key up, falling back as
 * the header states. It then substitutes the "{name}" placeholders from the given values.
 */
#include "ui/logs/logs_texts.h"

#include <QHash>

namespace tamrik::ui {

namespace {

// One key with its text in each of the four languages. The strings are UTF-8 and are converted
// with fromUtf8.
struct Row {
  const char* key;
  const char* en;
  const char* ru;
  const char* es;
  const char* de;
};

// The Spanish and German texts are written without accents, as the page has
// always shown them.
const Row kRows[] = {
    {"title", "Diagnostics Logs", "Диагностические логи", "Registros de diagnostico", "Diagnoseprotokolle"},
    {"logger_load_error", "Failed to load diagnostics logger: {error}", "Не удалось загрузить логгер: {error}",
     "No se pudo cargar el logger: {error}", "Diagnose-Logger konnte nicht geladen werden: {error}"},
    {"filters_title", "Log Filters", "Фильтры логов", "Filtros de logs", "Log-Filter"},
    {"filters_subtitle", "Select what to show: core logs, network logs, issues and more",
     "Выберите, что показывать: ядро, сеть, ошибки и другое", "Selecciona que mostrar: core, red, errores y mas",
     "Wahle aus, was angezeigt wird: Core, Netzwerk, Fehler und mehr"},
    {"search_hint", "Search by tag or message", "Поиск по тегу или сообщению", "Buscar por etiqueta o mensaje",
     "Nach Tag oder Nachricht suchen"},
    {"clear_search", "Clear search", "Очистить поиск", "Limpiar busqueda", "Suche loschen"},
    {"issues_only_title", "Issues only", "Только проблемы", "Solo incidencias", "Nur Probleme"},
    {"issues_only_subtitle", "Show only ERROR and WARN entries", "Показывать только ERROR и WARN",
     "Mostrar solo entradas ERROR y WARN", "Nur ERROR- und WARN-Eintrage anzeigen"},
    {"visible_entries_title", "Visible entries", "Отображаемых записей", "Entradas visibles", "Sichtbare Eintrage"},
    {"visible_entries_subtitle", "Maximum log rows shown in this screen", "Максимум строк логов на этом экране",
     "Numero maximo de filas mostradas", "Maximale Anzahl angezeigter Log-Zeilen"},
    {"total", "Total", "Всего", "Total", "Gesamt"},
    {"filtered", "Filtered", "После фильтра", "Filtrado", "Gefiltert"},
    {"shown", "Shown", "Показано", "Mostrado", "Angezeigt"},
    {"copy", "Copy", "Копировать", "Copiar", "Kopieren"},
    {"export", "Export", "Экспорт", "Exportar", "Exportieren"},
    {"clear", "Clear", "Очистить", "Limpiar", "Loschen"},
    {"feed_title", "Live Feed", "Лента", "Flujo en vivo", "Live-Feed"},
    {"feed_subtitle", "Newest entries are shown first", "Сначала новые записи", "Las entradas mas nuevas van primero",
     "Neueste Eintrage zuerst"},
    {"empty", "No logs for current filters", "Нет логов для выбранных фильтров",
     "No hay logs para los filtros actuales", "Keine Logs fur die aktuellen Filter"},
    {"copied_count", "Copied {count} log entries to clipboard", "Скопировано записей: {count}",
     "Entradas copiadas: {count}", "{count} Log-Eintrage in Zwischenablage kopiert"},
    {"exported_path", "Exported log file: {path}", "Файл логов сохранен: {path}", "Archivo exportado: {path}",
     "Log-Datei exportiert: {path}"},
    {"clear_confirm_title", "Clear diagnostics logs?", "Очистить диагностические логи?",
     "Limpiar logs de diagnostico?", "Diagnoseprotokolle loschen?"},
    {"clear_confirm_body", "This will permanently delete all local diagnostic entries",
     "Все локальные записи будут удалены без возврата",
     "Esto eliminara permanentemente todas las entradas locales",
     "Alle lokalen Diagnoseeintrage werden dauerhaft entfernt"},
    {"cancel", "Cancel", "Отмена", "Cancelar", "Abbrechen"},
    {"cleared_done", "Diagnostics logs cleared", "Диагностические логи очищены", "Logs de diagnostico limpiados",
     "Diagnoseprotokolle wurden geloscht"},
    {"preset_all", "All", "Все", "Todo", "Alle"},
    {"preset_core", "Core only", "Только ядро", "Solo core", "Nur Core"},
    {"preset_network", "Network", "Сеть", "Red", "Netzwerk"},
    {"preset_background", "Background", "Фон", "Segundo plano", "Hintergrund"},
    {"preset_auth_ui", "Auth/UI", "Auth/UI", "Auth/UI", "Auth/UI"},
    // What the page says when an action did not do what the user asked.
    {"clear_failed", "Could not clear the diagnostics logs: {error}",
     "Не удалось очистить диагностические логи: {error}",
     "No se pudieron limpiar los logs de diagnostico: {error}",
     "Diagnoseprotokolle konnten nicht geloscht werden: {error}"},
    {"copy_failed", "Could not copy the log entries to the clipboard",
     "Не удалось скопировать записи в буфер обмена", "No se pudieron copiar las entradas al portapapeles",
     "Log-Eintrage konnten nicht in die Zwischenablage kopiert werden"},
    {"export_failed", "Could not export the log file: {error}", "Не удалось экспортировать файл логов: {error}",
     "No se pudo exportar el archivo de logs: {error}", "Log-Datei konnte nicht exportiert werden: {error}"},
};

using Table = QHash<QString, QString>;

// A function-local static, built on first call and initialised only once even with concurrent
// callers. Each language hash ends with exactly the keys of kRows.
const QHash<QString, Table>& tables() {
  static const QHash<QString, Table> all = [] {
    QHash<QString, Table> t;
    for (const Row& row : kRows) {
      const QString key = QString::fromUtf8(row.key);
      // A row key listed twice would keep only the later row's texts, because insert replaces.
      t[QStringLiteral("en")].insert(key, QString::fromUtf8(row.en));
      t[QStringLiteral("ru")].insert(key, QString::fromUtf8(row.ru));
      t[QStringLiteral("es")].insert(key, QString::fromUtf8(row.es));
      t[QStringLiteral("de")].insert(key, QString::fromUtf8(row.de));
    }
    return t;
  }();
  return all;
}

}  // namespace

QString LogsI18n::t(const QString& key, const QVariantMap& values) const {
  const auto& all = tables();
  // operator[] on a const QHash returns a default value instead of inserting. The "en" table is
  // always present, since each row fills it.
  const Table& english = all[QStringLiteral("en")];
  // The language code is used as given, without normalization. "EN" or "en-US" therefore find no
  // table and fall back to English.
  const auto language = all.constFind(languageCode);
  const Table& table = language == all.constEnd() ? english : *language;
  // Fallback order is the language's text, then the English text, then the key itself. An unknown
  // key such as "xyz" comes back as "xyz".
  QString text = table.value(key, english.value(key, key));
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    // A null variant becomes "" instead of whatever its toString would give.
    const QString value = it.value().isNull() ? QString() : it.value().toString();
    // A placeholder with no matching value stays in the text as written, braces included. A value
    // without a placeholder in the text changes nothing.
    text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), value);
  }
  return text;
}

}  // namespace tamrik::ui
