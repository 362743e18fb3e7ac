#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QToolButton>

namespace converttest {

QString shortClip()
{
    static QString path;
    if (path.isEmpty()) {
        path = testsupport::scratchDir() + "/short-av.mp4";
        testsupport::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                      "yuv420p", "-c:a", "aac", "-shortest"});
    }
    return path;
}

QString copyOf(const QString& source, const QString& targetPath)
{
    QFile::remove(targetPath);
    QFile::copy(source, targetPath);
    return targetPath;
}

bool pickIndex(QComboBox* list, int index)
{
    if (index < 0 || index >= list->count()) return false;
    list->setCurrentIndex(index);
    emit list->activated(index);
    return true;
}

bool pickText(QComboBox* list, const QString& text)
{
    return pickIndex(list, list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

bool chooseEntry(TForm1* form, const QString& entryText)
{
    return pickText(form->ComboOutputFormat, entryText);
}

bool runEnded(TForm1* form)
{
    return !form->ConversionRunning && !form->TimerConvertAgain->isActive() && !form->FFVCL->IsWorking();
}

void driveTicks(TForm1* form, int ticks)
{
    QCoreApplication::processEvents();
    for (int i = 0; i < ticks && form->TimerConvertAgain->isActive(); ++i) {
        form->TimerConvertAgainTimer();
        QCoreApplication::processEvents();
    }
}

bool runToEnd(testsupport::TestApp& app, int timeoutMs)
{
    app.form->ButtonConvert->click();
    const bool ended = testsupport::waitFor([&] { return runEnded(app.form); }, timeoutMs);
    // The engine says it is idle only after its closing notices are posted:
    // delivering what is posted now delivers them all.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return ended;
}

QStringList shownTexts(const testsupport::TestApp& app)
{
    QStringList texts;
    for (const ShownMessage& message : app.dialogs.shownMessages) texts << message.text;
    return texts;
}

double frameRateOf(const QJsonObject& stream)
{
    auto rate = [](const QString& text) {
        const QStringList parts = text.split('/');
        if (parts.size() != 2 || parts[1].toDouble() == 0) return 0.0;
        return parts[0].toDouble() / parts[1].toDouble();
    };
    const double real = rate(stream.value("r_frame_rate").toString());
    const double average = rate(stream.value("avg_frame_rate").toString());
    // containers without a rate field make ffprobe guess r_frame_rate from the time base
    if (average > 0 && (real <= 0 || real > 120)) return average;
    return real;
}

}  // namespace converttest
