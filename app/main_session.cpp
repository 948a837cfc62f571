// Work kept across a crash and a restart, and the questions asked before work is
// lost: the recovery file, the desk's own section of config.ini (the next row, the
// window, the countdown, the notes) and the confirmations of "Salir", the close box,
// "Limpiar Lista" and "Importar Lista".
#include "app/CaptionLogic.h"
#include "app/RecoveryFile.h"
#include "app/TfrmMain.h"
#include "media/MediaFunctions.h"
#include "media/TIniDocument.h"
#include "player/VlcPlayerUnit.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimeEdit>
#include <algorithm>

namespace {

const QString kDeskSection = QStringLiteral("TAVORIA");

bool AskWithABox(QWidget* parent, const QString& text, bool yesByDefault) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

std::function<bool(QWidget*, const QString&, bool)> TfrmMain::Ask = AskWithABox;
std::optional<bool> TfrmMain::RecoverAtStart;

namespace {

// A text of many lines as one INI value: each line break and backslash escaped.
QString EscapeLines(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QString UnescapeLines(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text.at(++i);
        if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

} // namespace

void TfrmMain::SaveDeskState(TIniDocument& ini, bool window) const {
    ini.WriteInteger(kDeskSection, QStringLiteral("SiguienteFila"), NextIndex);
    if (window) {
        const QRect normal = isMaximized() ? normalGeometry() : geometry();
        ini.WriteInteger(kDeskSection, QStringLiteral("Ancho"), normal.width());
        ini.WriteInteger(kDeskSection, QStringLiteral("Alto"), normal.height());
        ini.WriteBool(kDeskSection, QStringLiteral("Maximizada"), isMaximized());
    }
    ini.WriteString(kDeskSection, QStringLiteral("Conteo"),
                    spnCronoRegresivo->time().toString(QStringLiteral("HH:mm:ss")));
    ini.WriteString(kDeskSection, QStringLiteral("MensajeConteo"),
                    EscapeLines(txtMensajeConteo->text()));
    ini.WriteString(kDeskSection, QStringLiteral("Marquesina"),
                    EscapeLines(txtMarquesina->toPlainText()));
    ini.WriteString(kDeskSection, QStringLiteral("Apuntes"),
                    EscapeLines(txtApuntes->toPlainText()));
}

void TfrmMain::LoadDeskState(const TIniDocument& ini) {
    if (!ini.SectionExists(kDeskSection))
        return;
    const int next = ini.ReadInteger(kDeskSection, QStringLiteral("SiguienteFila"), 0);
    if (next >= 0)
        NextIndex = next;
    const int width = ini.ReadInteger(kDeskSection, QStringLiteral("Ancho"), 0);
    const int height = ini.ReadInteger(kDeskSection, QStringLiteral("Alto"), 0);
    if (width >= 200 && height >= 150 && width <= 20000 && height <= 20000)
        resize(width, height);
    if (ini.ReadBool(kDeskSection, QStringLiteral("Maximizada"), false))
        setWindowState(windowState() | Qt::WindowMaximized);
    const QTime countdown =
        QTime::fromString(ini.ReadString(kDeskSection, QStringLiteral("Conteo"), QString()),
                          QStringLiteral("HH:mm:ss"));
    if (countdown.isValid())
        spnCronoRegresivo->setTime(countdown);
    if (ini.ValueExists(kDeskSection, QStringLiteral("MensajeConteo")))
        txtMensajeConteo->setText(UnescapeLines(
            ini.ReadString(kDeskSection, QStringLiteral("MensajeConteo"), QString())));
    if (ini.ValueExists(kDeskSection, QStringLiteral("Marquesina"))) {
        // The marquee comes back as it was last sent (LoadConfig read it); only edits
        // made after the send replace it.
        const QString edited =
            UnescapeLines(ini.ReadString(kDeskSection, QStringLiteral("Marquesina"), QString()));
        if (MarqueeFileText(edited) != MarqueeFileText(txtMarquesina->toPlainText()))
            txtMarquesina->setPlainText(edited);
    }
    if (ini.ValueExists(kDeskSection, QStringLiteral("Apuntes")))
        txtApuntes->setPlainText(
            UnescapeLines(ini.ReadString(kDeskSection, QStringLiteral("Apuntes"), QString())));
}

QByteArray TfrmMain::CaptionState() const {
    TIniDocument ini{QString()};
    ini.SetCollectRefusals(true);
    for (TListView* lv : CaptionPageListViews())
        SaveListTable(lv, ini);
    return ini.ToBytes();
}

void TfrmMain::ConfigSaved(bool captionPage) {
    if (!m_recovery)
        return;
    if (captionPage)
        m_savedCaptions = CaptionState();
    // A save without the caption list (the marquee send) leaves the file while the
    // captions differ from those config.ini holds.
    if (captionPage || CaptionState() == m_savedCaptions) {
        m_recovery->Remove();
        m_recovery->SetSaved(SessionState());
    } else {
        m_recovery->Changed();
    }
}

QByteArray TfrmMain::SessionState() {
    // What the close writes, the window's size aside: resizing is no work to lose.
    TIniDocument ini{QString()};
    ini.SetCollectRefusals(true);
    SaveConfig(ini);
    for (TListView* lv : DirectListViews())
        SaveListTable(lv, ini);
    for (TListView* lv : CaptionPageListViews())
        SaveListTable(lv, ini);
    SaveDeskState(ini, false);
    return ini.ToBytes();
}

bool TfrmMain::ChangedSinceStart() {
    return m_recovered || SessionState() != m_startState;
}

QString TfrmMain::PlayingName() const {
    // A media asked to stop counts as stopped at once.
    if (!vlcPlayer || PlayerState() == MediaPlayer::State::Stopped ||
        !(vlcPlayer->IsPlay() || vlcPlayer->IsPause()))
        return QString();
    if (const QTreeWidgetItem* row = lstPlayList->Row(CurrentIndex))
        return TListView::SubItem(row, MediaColumn::Name);
    return vlcPlayer->GetMediaMrl();
}

bool TfrmMain::ConfirmWhilePlaying(const QString& question) {
    const QString name = PlayingName();
    if (name.isEmpty())
        return true;
    return Ask(this, QStringLiteral("%1 Se está reproduciendo «%2»").arg(question, name), false);
}

void TfrmMain::CloseWithoutAsking() {
    m_closeAsked = true;
    close();
}

void TfrmMain::StartRecovery(bool recovered) {
    m_recovered = recovered;
    m_startState = SessionState();
    m_savedCaptions = CaptionState();
    m_recovery = new TRecoveryFile(
        QStringLiteral("config-recuperacion.ini"), 700, [this] { return SessionState(); }, this);
    // Recovered, the file holds the state and config.ini does not: nothing counts as
    // saved until the next save.
    m_recovery->SetSaved(recovered ? QByteArray() : m_startState);
    connect(m_recovery, &TRecoveryFile::Failed, this, [this](const QString& text) {
        Errors().Report(QStringLiteral("No se pudo guardar la copia de recuperación: ") + text);
    });
    // The recovery file is the receiver: the window's destructor deletes it first, so
    // the lists and controls that report as they are destroyed reach nothing.
    TRecoveryFile* const recovery = m_recovery;
    const auto changed = [recovery] { recovery->Changed(); };
    QList<TListView*> lists = DirectListViews() + CaptionPageListViews();
    for (TListView* lv : lists) {
        QAbstractItemModel* m = lv->model();
        connect(m, &QAbstractItemModel::dataChanged, recovery, changed);
        connect(m, &QAbstractItemModel::rowsInserted, recovery, changed);
        connect(m, &QAbstractItemModel::rowsRemoved, recovery, changed);
        connect(m, &QAbstractItemModel::rowsMoved, recovery, changed);
        connect(m, &QAbstractItemModel::modelReset, recovery, changed);
    }
    // The settings and the texts the close keeps.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        // Not the edits inside spin boxes and lists: their own signals tell.
        if (qobject_cast<QAbstractSpinBox*>(e->parent()) || qobject_cast<QComboBox*>(e->parent()))
            continue;
        connect(e, &QLineEdit::textChanged, recovery, changed);
    }
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, &QComboBox::currentIndexChanged, recovery, changed);
    for (QCheckBox* c : findChildren<QCheckBox*>())
        connect(c, &QCheckBox::toggled, recovery, changed);
    for (QSpinBox* s : findChildren<QSpinBox*>())
        connect(s, &QSpinBox::valueChanged, recovery, changed);
    for (QAbstractSlider* s : findChildren<QAbstractSlider*>())
        if (s != ProgBar && static_cast<QObject*>(s) != trkCuePosition &&
            !qobject_cast<QScrollBar*>(s))
            connect(s, &QAbstractSlider::valueChanged, recovery, changed);
    for (QTextEdit* t : {txtMarquesina, txtApuntes})
        connect(t, &QTextEdit::textChanged, recovery, changed);
    // The countdown's time as the operator sets it, not each second of a run.
    connect(spnCronoRegresivo, &QTimeEdit::timeChanged, recovery, [this, recovery] {
        if (!m_countdown.Running())
            recovery->Changed();
    });
    connect(tabEfectos, &TTabStrip::TabIndexChanged, recovery, changed);
}
