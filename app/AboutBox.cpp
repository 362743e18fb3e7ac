// The About box: product, version, and two links opened on the desktop.
#include "app/AboutBox.h"

#include "app/AppIcon.h"
#include "app/DialogLayer.h"
#include "app/MainWindow.h"

#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

namespace {

// Turns a left click on a label into a call.
class ClickFilter : public QObject {
public:
    // Takes over the QObject parent's usual ownership, so the filter and the callback it holds are
    // destroyed together with the label passed as parent.
    ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), m_onClick(std::move(onClick)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type test has to come first, since the cast to QMouseEvent is valid only for mouse
        // events. Acting on the release rather than the press gives one call per click.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_onClick();
            // Returning true consumes the release, so the label itself does not see it. Other
            // events go to the base class, which lets them through.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

QLabel* linkLabel(QWidget* parent, const QString& text, int x, int y, std::function<void()> onClick)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
    label->setForegroundRole(QPalette::Link);
    // No layout manages these labels, so each is sized by hand, after the underlined font is set
    // because the size is measured from it.
    label->adjustSize();
    label->move(x, y);
    label->installEventFilter(new ClickFilter(label, std::move(onClick)));
    return label;
}

}  // namespace

TFormAbout::TFormAbout(TForm1* mainForm) : QDialog(mainForm), m_mainForm(mainForm)
{
    setWindowTitle(QStringLiteral("About"));
    const QIcon appIcon = clipvaleIcon();
    setWindowIcon(appIcon);
    // CustomizeWindowHint switches off the default title bar hints, so every wanted part of the
    // title bar has to be named here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QFont boxFont(QStringLiteral("Verdana"));
    boxFont.setPixelSize(11);
    boxFont.setStyleHint(QFont::SansSerif);
    // Set before the children are made, so they inherit it and the adjustSize calls below measure
    // with it. The title font also starts as a copy of it.
    setFont(boxFont);

    Image1 = new QLabel(this);
    Image1->setGeometry(12, 12, 32, 32);
    Image1->setPixmap(appIcon.pixmap(32, 32));

    Label1 = new QLabel(QStringLiteral("Clipvale"), this);
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPixelSize(14);
    Label1->setFont(titleFont);
    Label1->adjustSize();
    Label1->move(56, 12);
    Label5 = new QLabel(QStringLiteral("Version " CLIPVALE_VERSION), this);
    Label5->adjustSize();
    Label5->move(56, 32);

    PanelDemar = new QFrame(this);
    PanelDemar->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    PanelDemar->setGeometry(8, 56, 264, 2);

    Label2 = linkLabel(this, QStringLiteral("Visit Larkmoor Website"), 20, 70, [this] { Label2Click(); });
    Label3 = linkLabel(this, QStringLiteral("Contact Support Department"), 20, 92, [this] { Label3Click(); });

    SpeedButton1 = new QPushButton(QStringLiteral("OK"), this);
    SpeedButton1->setGeometry(192, 118, 80, 26);
    SpeedButton1->setDefault(true);
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    // The button ends at 192 + 80 = 272 across and 118 + 26 = 144 down, which leaves margins of 8
    // and 10 pixels in this fixed size.
    setFixedSize(280, 154);

    // Comes last, so the font rule is applied to a dialog whose children all exist.
    FormCreate();
}

void TFormAbout::FormCreate()
{
    if (m_mainForm->context().platformMajorVersion >= 6) ApplyModernFont(this);
}

void TFormAbout::SpeedButton1Click()
{
    accept();
}

void TFormAbout::Label2Click()
{
    m_mainForm->openOnDesktop(TForm1::Target::WebSite, QStringLiteral(CLIPVALE_WEBSITE));
}

void TFormAbout::Label3Click()
{
    m_mainForm->openOnDesktop(TForm1::Target::SupportMail, QStringLiteral("mailto:" CLIPVALE_SUPPORT_EMAIL));
}
