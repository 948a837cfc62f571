// The playout's rules without a window or libVLC: kinds of rows (one that plays, one
// that fails at once, one that ends without showing anything, a missing file) under
// repeat, stop-after and skip on error, and edits of the list while a row plays.
#include "FakePlayer.h"
#include "desk/Playout.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// A playlist of rows named by their paths; each edit tells the playout, as the
// window's list does.
class Rows : public PlayoutRows {
public:
    struct Row {
        QString path;
        QString link;
        bool failed = false;
        qint64 durationMs = 0;
    };
    QList<Row> rows;
    Playout* playout = nullptr;

    int Count() const override { return int(rows.size()); }
    QString Path(int row) const override { return rows.at(row).path; }
    QString LinkedCaption(int row) const override { return rows.at(row).link; }
    bool Failed(int row) const override { return rows.at(row).failed; }
    void SetFailed(int row, bool failed) override { rows[row].failed = failed; }
    void SetDurationIfUnknown(int row, qint64 lengthMs) override {
        if (rows.at(row).durationMs == 0)
            rows[row].durationMs = lengthMs;
    }

    void Remove(int index) {
        rows.removeAt(index);
        playout->RowRemoved(index, Count());
    }
    void Insert(int at, const QStringList& paths) {
        const int before = Count();
        for (int k = 0; k < paths.size(); ++k)
            rows.insert(at + k, Row{paths.at(k), {}, false, 0});
        playout->RowsInserted(at, int(paths.size()), before);
    }
    void Move(int from, int to) {
        rows.move(from, to);
        playout->RowMoved(from, to, Count());
    }
    void Clear() {
        rows.clear();
        playout->Cleared();
    }
    // The failure marks: X for a marked row, . for the others.
    QString Marks() const {
        QString s;
        for (const Row& r : rows)
            s += r.failed ? QLatin1Char('X') : QLatin1Char('.');
        return s;
    }
};

// A desk of one playout, its rows and its fake player. Rows are given by kind: ok
// (plays), fail (fails at once), empty (ends without showing anything), missing
// (a file that is not there).
constexpr int kSkipMs = 1;

struct Desk {
    Rows rows;
    FakePlayer player;
    Playout playout;
    QStringList status;
    QStringList hooks; // the as-run hooks, in order

    explicit Desk(const QString& kinds) {
        rows.playout = &playout;
        const QStringList list = kinds.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < list.size(); ++i)
            rows.rows.push_back(Rows::Row{Path(i, list.at(i)), {}, false, 0});
        // The skip's pause is the window's business: here the list goes on at once.
        playout.SetSkipDelayMs(kSkipMs);
        playout.SetRows(&rows);
        playout.SetPlayer(&player);
        playout.FollowPlayer();
        QObject::connect(&playout, &Playout::StatusText,
                         [this](const QString& text) { status << text; });
        QObject::connect(&playout, &Playout::RowHanded,
                         [this](int row) { hooks << QStringLiteral("h%1").arg(row); });
        QObject::connect(&playout, &Playout::RowOnAir, [this] { hooks << QStringLiteral("on"); });
        QObject::connect(&playout, &Playout::RowFailed, [this](bool skipped) {
            hooks << (skipped ? QStringLiteral("skip") : QStringLiteral("err"));
        });
        QObject::connect(&playout, &Playout::RowEnded, [this] { hooks << QStringLiteral("end"); });
        QObject::connect(&playout, &Playout::StoppedByOperator,
                         [this] { hooks << QStringLiteral("stop"); });
    }

    static QString Path(int i, const QString& kind) {
        return QStringLiteral("/nowhere/row%1.%2").arg(i).arg(kind);
    }
    static QString KindOf(const QString& path) { return path.section(QLatin1Char('.'), -1); }
    static QString NameOf(const QString& path) {
        return path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).mid(3);
    }

    // Sends the reports of the media handed over last, by its row's kind; a row that
    // plays ends when end is true.
    void Answer(bool end) {
        const QString kind = KindOf(player.plays.last().mrl);
        if (kind == QStringLiteral("ok")) {
            player.Airs();
            if (end)
                player.Ends();
        } else if (kind == QStringLiteral("empty")) {
            player.EndsEmpty();
        } else {
            player.Fails();
        }
    }

    // Next, then the reports of each row handed over, rows that play ending ends
    // times in all, until the list stands; the rows played by their original numbers.
    QString Run(int ends) {
        playout.Next();
        return Follow(ends);
    }
    QString Follow(int ends, int answered = -1) {
        if (answered < 0)
            answered = int(player.plays.size()) - 1;
        for (int guard = 0; guard < 40; ++guard) {
            if (answered == player.plays.size()) {
                if (!playout.SkipPending())
                    break;
                // The skip timer runs Next by itself.
                if (!QTest::qWaitFor([&] { return player.plays.size() > answered; }, 30000))
                    break;
                continue;
            }
            ++answered;
            const bool end = KindOf(player.plays.last().mrl) == QStringLiteral("ok") && ends > 0;
            if (end)
                --ends;
            Answer(end);
        }
        return Played();
    }
    QString Played() const {
        QStringList played;
        for (const FakePlayer::Call& c : player.plays)
            played << NameOf(c.mrl);
        return played.join(QLatin1Char(' '));
    }
};

} // namespace

class TstDeskPlayout : public QObject {
    Q_OBJECT
private slots:
    void rowKinds_data();
    void rowKinds();
    void operatorStopCountsFailuresAgain();
    void stopCancelsTheSkip();
    void asRunHooks_data();
    void asRunHooks();
    void editsWhilePlaying_data();
    void editsWhilePlaying();
    void clearedWhilePlaying();
    void editDuringThePlayCall();
    void errorInsideThePlayCall();
    void playPause();
    void playRowNext();
    void optionsAndCaption();
    void state();
};

void TstDeskPlayout::rowKinds_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("settings"); // r: repeat, s: stop after, k: skip on error
    QTest::addColumn<int>("repeatFrom");
    QTest::addColumn<int>("ends");
    QTest::addColumn<QString>("played");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("lastStatus");
    const QString tres =
        QStringLiteral("Tres pistas seguidas no se pudieron reproducir: la lista se detuvo");
    const QString err = QStringLiteral("Error al reproducir este archivo: /nowhere/");

    QTest::newRow("plays on and goes back to the first row") << "ok ok ok"
                                                             << "" << 1 << 3 << "0 1 2 0"
                                                             << "..."
                                                             << "";
    QTest::newRow("repeat plays the row again") << "ok ok"
                                                << "r" << 1 << 2 << "0 0 0"
                                                << ".."
                                                << "";
    QTest::newRow("stop after this one") << "ok ok"
                                         << "s" << 1 << 2 << "0"
                                         << ".."
                                         << "";
    QTest::newRow("\"Repetir desde\" row 2") << "ok ok ok"
                                             << "" << 2 << 4 << "0 1 2 1 2"
                                             << "..."
                                             << "";
    QTest::newRow("\"Repetir desde\" beyond the list starts from the top")
        << "ok ok"
        << "" << 5 << 3 << "0 1 0 1"
        << ".."
        << "";
    QTest::newRow("fails, no skip: the list stands") << "fail ok"
                                                     << "" << 1 << 3 << "0"
                                                     << "X." << err + "row0.fail";
    QTest::newRow("fails, skip: the next row plays") << "fail ok ok"
                                                     << "k" << 1 << 0 << "0 1"
                                                     << "X.."
                                                     << "";
    QTest::newRow("missing, skip") << "missing ok"
                                   << "k" << 1 << 0 << "0 1"
                                   << "X."
                                   << "";
    QTest::newRow("missing, no skip") << "missing ok"
                                      << "" << 1 << 0 << "0"
                                      << "X." << err + "row0.missing";
    QTest::newRow("ends without showing anything, skip") << "empty ok"
                                                         << "k" << 1 << 0 << "0 1"
                                                         << "X."
                                                         << "";
    QTest::newRow("ends without showing anything, no skip: not a row that aired")
        << "empty ok"
        << "" << 1 << 3 << "0"
        << "X." << err + "row0.empty";
    QTest::newRow("three failures in a row stop the list") << "fail fail fail fail ok"
                                                           << "k" << 1 << 0 << "0 1 2"
                                                           << "XXX.." << tres;
    QTest::newRow("three kinds of failure count together") << "missing empty fail ok"
                                                           << "k" << 1 << 0 << "0 1 2"
                                                           << "XXX." << tres;
    QTest::newRow("a list of broken rows does not replay forever") << "fail fail"
                                                                   << "k" << 1 << 0 << "0 1 0"
                                                                   << "XX" << tres;
    QTest::newRow("a row that airs counts failures again") << "fail fail ok fail fail ok"
                                                           << "k" << 1 << 1 << "0 1 2 3 4 5"
                                                           << "XX.XX."
                                                           << "";
    QTest::newRow("repeat after a skipped row") << "fail ok"
                                                << "rk" << 1 << 2 << "0 1 1 1"
                                                << "X."
                                                << "";
    QTest::newRow("stop after this one does not hold a failed row") << "fail ok ok"
                                                                    << "sk" << 1 << 2 << "0 1"
                                                                    << "X.."
                                                                    << "";
    QTest::newRow("a failed row stays marked while the list goes round") << "ok fail"
                                                                         << "k" << 1 << 1 << "0 1 0"
                                                                         << ".X"
                                                                         << "";
}

void TstDeskPlayout::rowKinds() {
    QFETCH(QString, kinds);
    QFETCH(QString, settings);
    QFETCH(int, repeatFrom);
    QFETCH(int, ends);
    QFETCH(QString, played);
    QFETCH(QString, marks);
    QFETCH(QString, lastStatus);
    Desk d(kinds);
    d.playout.SetRepeat(settings.contains(QLatin1Char('r')));
    d.playout.SetStopAfter(settings.contains(QLatin1Char('s')));
    d.playout.SetSkipOnError(settings.contains(QLatin1Char('k')));
    d.playout.SetRepeatFrom(repeatFrom);
    QCOMPARE(d.Run(ends), played);
    QCOMPARE(d.rows.Marks(), marks);
    QVERIFY(!d.playout.SkipPending());
    QVERIFY(!d.status.isEmpty());
    QCOMPARE(d.status.last(), lastStatus);
    // A failure is never left counted once the list stands on its own.
    if (lastStatus.startsWith(QStringLiteral("Tres")))
        QCOMPARE(d.playout.FailuresInARow(), 0);
    // Each failure blanked the monitor (nothing stale of the row before stays).
    int failures = 0;
    for (const FakePlayer::Call& c : d.player.plays)
        failures += Desk::KindOf(c.mrl) == QStringLiteral("ok") ? 0 : 1;
    QCOMPARE(d.player.blanks, failures);
}

void TstDeskPlayout::operatorStopCountsFailuresAgain() {
    Desk d(QStringLiteral("fail fail fail fail ok"));
    d.playout.SetSkipOnError(true);
    d.playout.Next();
    d.Answer(false);
    QVERIFY(d.playout.SkipPending());
    QTRY_COMPARE_WITH_TIMEOUT(d.player.plays.size(), 2, 30000);
    d.Answer(false);
    QCOMPARE(d.playout.FailuresInARow(), 2);
    // The operator steps in: the row passed over does not start, and failures count
    // from here.
    QCOMPARE(d.playout.Stop(), QString());
    QCOMPARE(d.player.stops, 1);
    QCOMPARE(d.playout.FailuresInARow(), 0);
    QVERIFY(!d.playout.SkipPending());
    QTest::qWait(50 * kSkipMs);
    QCOMPARE(d.player.plays.size(), 2);
    // Two more failures do not stop the list: the row that plays is reached.
    QCOMPARE(d.Run(0), QStringLiteral("0 1 2 3 4"));
    QCOMPARE(d.rows.Marks(), QStringLiteral("XXXX."));
}

void TstDeskPlayout::stopCancelsTheSkip() {
    Desk d(QStringLiteral("fail ok"));
    d.playout.SetSkipOnError(true);
    d.playout.Next();
    d.Answer(false);
    QVERIFY(d.playout.SkipPending());
    d.playout.CancelSkip();
    QTest::qWait(50 * kSkipMs);
    QCOMPARE(d.Played(), QStringLiteral("0"));
}

void TstDeskPlayout::asRunHooks_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<int>("ends");
    QTest::addColumn<QString>("hooks");
    QTest::newRow("two rows that air") << "ok ok" << false << 1 << "h0 on end h1 on";
    QTest::newRow("a failure passed over") << "fail ok" << true << 0 << "h0 skip h1 on";
    QTest::newRow("a failure that stops the list") << "fail ok" << false << 0 << "h0 err";
    QTest::newRow("the third failure is an error, not a skip")
        << "fail fail fail" << true << 0 << "h0 skip h1 skip h2 err";
    QTest::newRow("ended without showing anything") << "empty" << false << 0 << "h0 err";
}

void TstDeskPlayout::asRunHooks() {
    QFETCH(QString, kinds);
    QFETCH(bool, skip);
    QFETCH(int, ends);
    QFETCH(QString, hooks);
    Desk d(kinds);
    d.playout.SetSkipOnError(skip);
    d.Run(ends);
    QCOMPARE(d.hooks.join(QLatin1Char(' ')), hooks);
}

// Five rows that play, row 1 on air and row 2 next; an edit, then row 1 ends.
void TstDeskPlayout::editsWhilePlaying_data() {
    QTest::addColumn<QString>("edit"); // d<i>, i<at>x<n>, m<from>t<to>
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("current"); // after the edit
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("plays"); // the row that starts at the end
    QTest::newRow("a row before the current one deleted") << "d0" << false << 0 << 1 << "2";
    QTest::newRow("a row after the next one deleted") << "d3" << false << 1 << 2 << "2";
    QTest::newRow("the next row deleted: the one below plays") << "d2" << false << 1 << 2 << "3";
    QTest::newRow("the row on air deleted: the list goes on") << "d1" << false << -1 << 1 << "2";
    QTest::newRow("the row on air deleted, repeat: the list goes on")
        << "d1" << true << -1 << 1 << "2";
    QTest::newRow("a row before deleted, repeat: the same row again")
        << "d0" << true << 0 << 1 << "1";
    QTest::newRow("the row on air moved to the end") << "m1t4" << false << 4 << 1 << "2";
    QTest::newRow("the next row moved to the top") << "m2t0" << false << 2 << 0 << "2";
    QTest::newRow("the last row moved to the top") << "m4t0" << false << 2 << 3 << "2";
    QTest::newRow("rows inserted at the top") << "i0x2" << false << 3 << 4 << "2";
    QTest::newRow("a row inserted before the next one") << "i2x1" << false << 1 << 3 << "2";
    QTest::newRow("rows appended") << "i5x2" << false << 1 << 2 << "2";
}

void TstDeskPlayout::editsWhilePlaying() {
    QFETCH(QString, edit);
    QFETCH(bool, repeat);
    QFETCH(int, current);
    QFETCH(int, next);
    QFETCH(QString, plays);
    Desk d(QStringLiteral("ok ok ok ok ok"));
    d.playout.SetRepeat(repeat);
    d.playout.Cursor().NextIndex = 1;
    d.playout.Next();
    d.player.Airs();
    QCOMPARE(d.playout.Cursor().CurrentIndex, 1);
    QCOMPARE(d.playout.Cursor().NextIndex, 2);
    const QStringList n = edit.mid(1).split(QRegularExpression(QStringLiteral("[xt]")));
    switch (edit.at(0).toLatin1()) {
    case 'd':
        d.rows.Remove(n[0].toInt());
        break;
    case 'i': {
        QStringList paths;
        for (int k = 0; k < n[1].toInt(); ++k)
            paths << Desk::Path(100 + k, QStringLiteral("ok"));
        d.rows.Insert(n[0].toInt(), paths);
        break;
    }
    default:
        d.rows.Move(n[0].toInt(), n[1].toInt());
    }
    QCOMPARE(d.playout.Cursor().CurrentIndex, current);
    QCOMPARE(d.playout.Cursor().NextIndex, next);
    d.player.Ends();
    QCOMPARE(d.player.plays.size(), 2);
    QCOMPARE(Desk::NameOf(d.player.plays.last().mrl), plays);
    // The markers name the row that started and the one after it.
    const int started = d.playout.Cursor().CurrentIndex;
    QVERIFY(started >= 0);
    QCOMPARE(d.rows.rows.at(started).path, d.player.plays.last().mrl);
    QCOMPARE(d.playout.Cursor().NextIndex, (started + 1) % d.rows.Count());
}

void TstDeskPlayout::clearedWhilePlaying() {
    Desk d(QStringLiteral("ok ok ok"));
    d.playout.Next();
    d.player.Airs();
    d.rows.Clear();
    QCOMPARE(d.playout.Cursor().CurrentIndex, -1);
    QCOMPARE(d.playout.Cursor().NextIndex, -1);
    // Its end finds no row: nothing starts.
    d.player.Ends();
    QCOMPARE(d.player.plays.size(), 1);
    // Rows added later start from the first.
    d.rows.Insert(0, {Desk::Path(7, QStringLiteral("ok")), Desk::Path(8, QStringLiteral("ok"))});
    QCOMPARE(d.playout.Next(), QString());
    QCOMPARE(Desk::NameOf(d.player.plays.last().mrl), QStringLiteral("7"));
    QCOMPARE(d.playout.Cursor().CurrentIndex, 0);
    QCOMPARE(d.playout.Cursor().NextIndex, 1);
}

void TstDeskPlayout::editDuringThePlayCall() {
    // A row above the one handed over is deleted while the player starts: the
    // markers keep to the row that started.
    Desk d(QStringLiteral("ok ok ok ok"));
    d.playout.Cursor().NextIndex = 2;
    d.player.insidePlay = [&] { d.rows.Remove(0); };
    d.playout.Next();
    QCOMPARE(d.playout.Cursor().CurrentIndex, 1);
    QCOMPARE(d.playout.Cursor().NextIndex, 2);
    QCOMPARE(d.rows.rows.at(1).path, Desk::Path(2, QStringLiteral("ok")));
    // The row handed over itself deleted: no row is on air, the next one stays.
    d.player.insidePlay = [&] { d.rows.Remove(2); };
    d.playout.Next();
    QCOMPARE(d.playout.Cursor().CurrentIndex, -1);
    QCOMPARE(d.playout.Cursor().NextIndex, 0);
}

void TstDeskPlayout::errorInsideThePlayCall() {
    // The player cannot start at all (it says so before Play returns): the row is
    // marked and the list stands, even with skip on error (no loop over every row).
    Desk d(QStringLiteral("ok ok ok"));
    d.playout.SetSkipOnError(true);
    d.playout.Cursor().NextIndex = 1;
    d.player.insidePlay = [&] {
        d.player.state = MediaPlayer::State::Error;
        emit d.player.EncounteredError();
    };
    d.playout.Next();
    QCOMPARE(d.rows.Marks(), QStringLiteral(".X."));
    QVERIFY(!d.playout.SkipPending());
    QCOMPARE(d.hooks.join(QLatin1Char(' ')), QStringLiteral("h1 err"));
    // The reports of the media replaced by a Next are not about the new row.
    d.player.insidePlay = nullptr;
    d.playout.Next();
    emit d.player.EncounteredError();
    QCOMPARE(d.rows.Marks(), QStringLiteral(".X."));
}

void TstDeskPlayout::playPause() {
    Desk d(QStringLiteral("ok ok"));
    // Idle: Play starts the next row.
    QCOMPARE(d.playout.PlayPause(), QString());
    QCOMPARE(d.Played(), QStringLiteral("0"));
    d.player.Airs();
    // Playing: a pause, then a resume; nothing starts.
    d.playout.PlayPause();
    QCOMPARE(d.player.pauses, 2); // the one of the idle player, and this one
    QCOMPARE(d.player.state, MediaPlayer::State::Paused);
    d.playout.PlayPause();
    QCOMPARE(d.player.resumes, 1);
    QCOMPARE(d.Played(), QStringLiteral("0"));
    // Stopped: the next row starts.
    d.playout.Stop();
    d.playout.PlayPause();
    QCOMPARE(d.Played(), QStringLiteral("0 1"));
    QCOMPARE(d.hooks.join(QLatin1Char(' ')), QStringLiteral("h0 on stop h1"));
}

void TstDeskPlayout::playRowNext() {
    Desk d(QStringLiteral("ok ok ok"));
    QSignalSpy next(&d.playout, &Playout::NextRowChanged);
    QCOMPARE(d.playout.PlayRowNext(2), QString());
    QCOMPARE(d.playout.Cursor().NextIndex, 2);
    QCOMPARE(next.size(), 1);
    QVERIFY(!d.playout.PlayRowNext(3).isEmpty());
    QVERIFY(!d.playout.PlayRowNext(-1).isEmpty());
    QCOMPARE(d.playout.Cursor().NextIndex, 2);
    d.playout.Next();
    QCOMPARE(d.Played(), QStringLiteral("2"));
    QCOMPARE(d.playout.Cursor().NextIndex, 0);
}

void TstDeskPlayout::optionsAndCaption() {
    Desk d(QStringLiteral("ok ok"));
    d.rows.rows[1].link = QStringLiteral("3");
    QSignalSpy captions(&d.playout, &Playout::PublishLinkedCaption);
    d.playout.SetUdp(true, QStringLiteral("239.0.0.1:1234"));
    d.playout.Cursor().NextIndex = 1;
    d.playout.Next();
    QCOMPARE(d.player.plays.last().options,
             QStringList{QStringLiteral(":sout=#udp{dst=239.0.0.1:1234}")});
    QCOMPARE(captions.size(), 1);
    QCOMPARE(captions.at(0).at(0).toString(), QStringLiteral("3"));
    d.playout.SetUdp(false, QStringLiteral("239.0.0.1:1234"));
    d.playout.Next();
    QVERIFY(d.player.plays.last().options.isEmpty());
    // An empty list: nothing is handed over.
    Desk empty(QString{});
    QCOMPARE(empty.playout.Next(), QString());
    QVERIFY(empty.player.plays.isEmpty());
}

void TstDeskPlayout::state() {
    Desk d(QStringLiteral("ok fail"));
    // Marked when its file was found missing; it plays now.
    d.rows.rows[0].failed = true;
    QSignalSpy endText(&d.playout, &Playout::EndTimeTextChanged);
    d.playout.Next();
    d.player.Airs(90 * 60 * 1000);
    PlayoutState s = d.playout.State();
    QCOMPARE(s.currentIndex, 0);
    QCOMPARE(s.nextIndex, 1);
    QCOMPARE(s.player, MediaPlayer::State::Playing);
    QVERIFY(s.onAir);
    QVERIFY(!s.failed);
    QCOMPARE(s.timeMs, qint64(500));
    QCOMPARE(s.lengthMs, qint64(90 * 60 * 1000));
    QVERIFY(s.endTime.isValid());
    QVERIFY(!endText.isEmpty());
    QVERIFY(endText.last().at(0).toString().startsWith(QStringLiteral("Termina a las: ")));
    // The row's duration, unknown, came from the player.
    QCOMPARE(d.rows.rows.at(0).durationMs, qint64(90 * 60 * 1000));
    QVERIFY(!d.rows.rows.at(0).failed);
    // A seek moves the end.
    const QTime before = s.endTime;
    d.playout.Seeked(500, 60500);
    QCOMPARE(d.playout.State().endTime, before.addSecs(-60));
    // The next row fails: no end time, and one failure counted.
    d.playout.SetSkipOnError(true);
    d.player.Ends();
    d.player.Fails();
    s = d.playout.State();
    QCOMPARE(s.currentIndex, 1);
    QVERIFY(s.failed);
    QVERIFY(!s.endTime.isValid());
    QCOMPARE(endText.last().at(0).toString(), QString());
    QCOMPARE(s.failuresInARow, 1);
    QVERIFY(s.skipPending);
    d.playout.CancelSkip();
}

QTEST_GUILESS_MAIN(TstDeskPlayout)
#include "tst_deskplayout.moc"
