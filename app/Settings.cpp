// The six remembered choices live in one small per-user text file written in
// the registry's export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Larkmoor\Reelvane]
//   "Output Folder"="/home/me/Videos"
//   "Overwrite"=dword:00000000
//
// Each value keeps its name and its type (text or 32-bit integer), so a value
// that is missing or holds the other type fails the read exactly as the
// registry would. The file is replaced atomically; a file that cannot be
// read or parsed counts as an empty store and is rewritten on the next save.
#include "app/OptionsDialog.h"

#include "app/MainWindow.h"
#include "app/WindowLists.h"
#include "profiles/Catalogue.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSaveFile>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStringDecoder>

#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kRegistryHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kStoreKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Larkmoor\\Reelvane");
// Anything larger is not ours; refusing it keeps a stray huge file from stalling start-up.
constexpr qint64 kMaxStoreBytes = 1 << 20;

struct RegValue {
    enum Kind { Text, Dword, Other };
    Kind kind = Other;
    QString text;       // Text: the string; Other: the raw data after '=' as found
    qint32 number = 0;  // Dword

    static RegValue ofText(const QString& s) { return {Text, s, 0}; }
    static RegValue ofDword(qint32 n) { return {Dword, QString(), n}; }
};

QString quoted(const QString& s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    out += u'"';
    return out;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<QString> unquote(const QString& text, qsizetype& pos)
{
    if (pos >= text.size() || text[pos] != u'"') return std::nullopt;
    QString out;
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c == u'"') {
            ++pos;
            return out;
        }
        if (c == u'\\') {
            if (++pos >= text.size()) return std::nullopt;
            const QChar e = text[pos];
            if (e == u'n') out += u'\n';
            else if (e == u'r') out += u'\r';
            else out += e;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

RegValue parseData(const QString& data)
{
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        auto s = unquote(data, pos);
        if (s && pos == data.size()) return RegValue::ofText(*s);
    } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString hex = data.mid(6);
        bool ok = false;
        const uint n = hex.toUInt(&ok, 16);
        if (ok && !hex.isEmpty() && hex.size() <= 8 && !hex.startsWith(u'-') && !hex.startsWith(u'+'))
            return RegValue::ofDword(static_cast<qint32>(n));
    }
    return {RegValue::Other, data, 0};
}

QString formatData(const RegValue& v)
{
    switch (v.kind) {
    case RegValue::Text: return quoted(v.text);
    case RegValue::Dword:
        return QStringLiteral("dword:%1").arg(static_cast<quint32>(v.number), 8, 16, QLatin1Char('0'));
    case RegValue::Other: break;
    }
    return v.text;
}

// The whole store file: keys in file order, each with its values in order.
// Names of keys and values compare without regard to case, as in the registry.
class RegistryFile {
public:
    static RegistryFile read(const QString& path);
    bool write(const QString& path) const;

    const RegValue* find(const QString& key, const QString& name) const;
    void set(const QString& key, const QString& name, const RegValue& value);

private:
    struct Key {
        QString path;
        std::vector<std::pair<QString, RegValue>> values;
    };
    Key* findKey(const QString& key);
    std::vector<Key> m_keys;
};

RegistryFile RegistryFile::read(const QString& path)
{
    RegistryFile store;
    const QFileInfo info(path);
    // only regular files: a folder or a pipe in its place must not block or fail start-up
    if (!info.isFile() || info.size() > kMaxStoreBytes) return store;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return store;
    const QByteArray bytes = file.read(kMaxStoreBytes + 1);
    if (bytes.size() > kMaxStoreBytes) return store;

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return store;

    const QStringList lines = text.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
    if (i >= lines.size() || lines[i].trimmed() != kRegistryHeader) return store;

    Key* current = nullptr;
    for (++i; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString keyPath = line.mid(1, line.size() - 2);
            current = store.findKey(keyPath);
            if (!current) current = &store.m_keys.emplace_back(Key{keyPath, {}});
            continue;
        }
        // binary data may continue over several lines, each ending in '\'
        while (line.endsWith(u'\\') && i + 1 < lines.size()) {
            line.chop(1);
            line += lines[++i].trimmed();
        }
        qsizetype pos = 0;
        auto name = unquote(line, pos);
        // a line we cannot make sense of is skipped; the rest of the file still counts
        if (!current || !name || pos >= line.size() || line[pos] != u'=') continue;
        store.set(current->path, *name, parseData(line.mid(pos + 1).trimmed()));
    }
    return store;
}

bool RegistryFile::write(const QString& path) const
{
    QString text = kRegistryHeader + QLatin1String("\n");
    for (const Key& key : m_keys) {
        text += QLatin1String("\n[") + key.path + QLatin1String("]\n");
        for (const auto& [name, value] : key.values)
            text += quoted(name) + u'=' + formatData(value) + u'\n';
    }

    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

RegistryFile::Key* RegistryFile::findKey(const QString& key)
{
    for (Key& k : m_keys)
        if (k.path.compare(key, Qt::CaseInsensitive) == 0) return &k;
    return nullptr;
}

const RegValue* RegistryFile::find(const QString& key, const QString& name) const
{
    for (const Key& k : m_keys) {
        if (k.path.compare(key, Qt::CaseInsensitive) != 0) continue;
        for (const auto& [n, v] : k.values)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return &v;
    }
    return nullptr;
}

void RegistryFile::set(const QString& key, const QString& name, const RegValue& value)
{
    Key* k = findKey(key);
    if (!k) k = &m_keys.emplace_back(Key{key, {}});
    for (auto& entry : k->values) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry = {name, value};
            return;
        }
    }
    k->values.emplace_back(name, value);
}

QString storePath(const AppContext& context)
{
    if (!context.settingsFilePath.isEmpty()) return context.settingsFilePath;
    // $XDG_CONFIG_HOME, else ~/.config
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) return {};
    return base + QLatin1String("/Larkmoor/Reelvane.conf");
}

struct Forms {
    TForm1& main;
    TForm4& options;
};

// The stored values in the order they are written and read.
struct StoredSetting {
    const char* name;
    RegValue::Kind kind;
    RegValue (*current)(const Forms&);
    void (*restore)(const Forms&, const RegValue&);
    // values added later: missing or of another type, the control keeps its
    // default and the load goes on
    bool keepsDefaultWhenMissing = false;
};

RegValue checkedValue(const QCheckBox* box)
{
    return RegValue::ofDword(box->isChecked() ? 1 : 0);
}

const StoredSetting kStoredSettings[] = {
    {"Output Folder", RegValue::Text,
     [](const Forms& f) { return RegValue::ofText(f.main.EditOutputFolder->text()); },
     [](const Forms& f, const RegValue& v) { f.main.EditOutputFolder->setText(v.text); }},
    {"ComboOutputFormat", RegValue::Dword,
     [](const Forms& f) { return RegValue::ofDword(f.main.ComboOutputFormat->currentIndex()); },
     [](const Forms& f, const RegValue& v) {
         if (v.number < 0) return;
         // A separator line or an index past the list's end names no entry:
         // the window would start with no presets and an empty output format.
         // The first entry stands in, and the next save writes it back.
         QComboBox* list = f.main.ComboOutputFormat;
         const bool entry = v.number < list->count() && !itemKey(list, v.number).contains(kOutputFormatSeparatorMark);
         list->setCurrentIndex(entry ? v.number : 0);
     }},
    {"Overwrite", RegValue::Dword,
     [](const Forms& f) { return RegValue::ofDword(f.options.CheckBoxOverWrite->isChecked() ? 1 : 0); },
     [](const Forms& f, const RegValue& v) { f.options.CheckBoxOverWrite->setChecked(v.number != 0); }},
    {"DropDownItems", RegValue::Dword,
     [](const Forms& f) { return RegValue::ofDword(f.options.SpinEdit1->value()); },
     [](const Forms& f, const RegValue& v) {
         if (v.number >= 0) f.options.SpinEdit1->setValue(v.number);  // the box clamps it
     }},
    {"SimpleAdvanceSettings", RegValue::Dword,
     [](const Forms& f) { return RegValue::ofDword(f.main.UseSimpleView1->isChecked() ? 1 : 2); },
     [](const Forms& f, const RegValue& v) {
         // only the check marks; the first show makes the matching view visible.
         // Checking before unchecking keeps this right should the two be grouped.
         if (v.number == 1) {
             f.main.UseSimpleView1->setChecked(true);
             f.main.UseAdvanceView2->setChecked(false);
         } else if (v.number == 2) {
             f.main.UseAdvanceView2->setChecked(true);
             f.main.UseSimpleView1->setChecked(false);
         }
     }},
    {"LetterBox", RegValue::Dword,
     [](const Forms& f) { return RegValue::ofDword(f.main.ComboLetterBox->currentIndex()); },
     [](const Forms& f, const RegValue& v) {
         if (v.number >= 0) f.main.ComboLetterBox->setCurrentIndex(v.number);
     }},
    {"Loudness", RegValue::Dword, [](const Forms& f) { return RegValue::ofDword(f.options.loudness()); },
     [](const Forms& f, const RegValue& v) { f.options.setLoudness(v.number); }, true},
    // ---- runs over a whole library ----
    {"SkipConverted", RegValue::Dword, [](const Forms& f) { return checkedValue(f.options.CheckBoxSkipConverted); },
     [](const Forms& f, const RegValue& v) { f.options.CheckBoxSkipConverted->setChecked(v.number != 0); }, true},
    {"KeepFolders", RegValue::Dword, [](const Forms& f) { return checkedValue(f.options.CheckBoxKeepFolders); },
     [](const Forms& f, const RegValue& v) { f.options.CheckBoxKeepFolders->setChecked(v.number != 0); }, true},
    {"KeepDates", RegValue::Dword, [](const Forms& f) { return checkedValue(f.options.CheckBoxKeepDates); },
     [](const Forms& f, const RegValue& v) { f.options.CheckBoxKeepDates->setChecked(v.number != 0); }, true},
};

// "Files converted at once": 0 "Auto", else the number.
constexpr char kFilesAtOnceName[] = "FilesAtOnce";

}  // namespace

void TForm4::LoadSettings()
{
    if (!m_mainForm || !m_mainForm->context().useStoredSettings) return;
    try {
        const QString path = storePath(m_mainForm->context());
        if (path.isEmpty()) return;
        const RegistryFile store = RegistryFile::read(path);
        const Forms forms{*m_mainForm, *this};
        // newer than the others: a store without it (or with something else
        // under its name) means "Auto" and fails nothing
        const RegValue* atOnce = store.find(kStoreKey, QLatin1String(kFilesAtOnceName));
        setFilesAtOnce(atOnce && atOnce->kind == RegValue::Dword ? atOnce->number : 0);
        for (const StoredSetting& setting : kStoredSettings) {
            const RegValue* value = store.find(kStoreKey, QLatin1String(setting.name));
            // a missing text reads as empty; every other miss or type mismatch fails
            // the load: what was read stays, and the controls' state is written back
            if (!value && setting.kind == RegValue::Text) {
                setting.restore(forms, RegValue::ofText(QString()));
                continue;
            }
            if ((!value || value->kind != setting.kind) && setting.keepsDefaultWhenMissing) continue;
            if (!value || value->kind != setting.kind) {
                SaveSettings();
                return;
            }
            setting.restore(forms, *value);
        }
    } catch (...) {
        // a settings load never stops start-up
    }
}

void TForm4::SaveSettings()
{
    if (!m_mainForm || !m_mainForm->context().useStoredSettings) return;
    try {
        const QString path = storePath(m_mainForm->context());
        if (path.isEmpty()) return;
        // keep whatever else the file holds
        RegistryFile store = RegistryFile::read(path);
        const Forms forms{*m_mainForm, *this};
        for (const StoredSetting& setting : kStoredSettings)
            store.set(kStoreKey, QLatin1String(setting.name), setting.current(forms));
        store.set(kStoreKey, QLatin1String(kFilesAtOnceName), RegValue::ofDword(filesAtOnce()));
        store.write(path);  // a failed write leaves the previous file whole
    } catch (...) {
    }
}
