// Claims on output names between runs that write into one folder. With
// "skip what was converted" (--if-exists skip) several runs may work through
// the same list at once: workers on one machine, or on many sharing a
// network folder. Before converting a row, a run claims the row's output
// name with a hidden file beside it, ".clipvale-claim-NAME", made with
// O_EXCL and holding who made it (host, process, start). Another run that
// finds the claim skips the row ("Skipped", another run converts it). The
// claim goes once the row has ended (its output is then there for the
// others to skip).
//
// A run that dies leaves its claim behind. Its owner touches a claim every
// 30 s; a claim untouched for 5 minutes is stale and the next run that
// wants the name takes it over. One made on this host by a process that is
// gone, with its lock free, is taken over at once: a process number and a
// lock mean something on the host that made them. Ages are read on the file
// system's clock (engine/module/common/FileAge.h), never on this host's.
//
// GUI thread only: the touches run on a timer of the thread's event loop.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace convert {

inline constexpr int64_t kClaimStaleAfterNs = int64_t(5) * 60 * 1000000000;
inline constexpr int kClaimTouchIntervalMs = 30000;
// What a run leaves in a folder it writes to (temporaries, claims) goes
// once nothing has touched it for this long, whichever host made it.
inline constexpr int kDefaultStaleAfterMinutes = 60;

// ".clipvale-claim-" and the output's file name; where that is longer than
// the folder takes (`nameMaxBytes`), a digest of the name stands for it.
QByteArray claimFileName(const QByteArray& outputFileName, qsizetype nameMaxBytes);
// A claim, or a file a run writes for a moment to read the file system's
// clock (".clipvale-clock-HOST-PID-TOKEN").
bool isClaimFileName(const QByteArray& fileName);
bool isClockFileName(const QByteArray& fileName);

// Who holds a claim, as its file says (one JSON object).
struct ClaimHolder {
    QString host;
    qint64 pid = 0;
    QString started;  // RFC 3339, UTC
};
QByteArray claimFileText(const ClaimHolder& holder);
// nullopt when the text is no claim of ours
std::optional<ClaimHolder> parseClaimFile(const QByteArray& text);

// What a run sees of a claim another run made.
struct ClaimSight {
    bool sameHost = false;    // made on this host
    bool holderGone = false;  // its process is known to be gone (this host only)
    bool lockFree = false;    // nobody holds its lock
    int64_t ageNs = 0;        // untouched for this long, on the file system's clock
};
// Whether the claim still keeps the name from this run.
bool claimStillHeld(const ClaimSight& sight, int64_t staleAfterNs = kClaimStaleAfterNs);
// Whether a claim (or clock file) is left over and may be removed by any run
// writing into its folder.
bool claimLeftOver(const ClaimSight& sight, int64_t leftOverAfterNs);

// The reason of a row skipped because another run converts it.
QString claimedElsewhereReason(const std::optional<ClaimHolder>& holder);

// The claims one run holds, by row.
class OutputClaims : public QObject {
    Q_OBJECT
public:
    explicit OutputClaims(QObject* parent = nullptr);
    ~OutputClaims() override;

    enum class Answer {
        Claimed,        // the name is this run's until release()
        HeldElsewhere,  // another run converts it; `reason` says which
        NotClaimed,     // no claim could be made here (the job's own path reports why)
    };
    struct Result {
        Answer answer = Answer::NotClaimed;
        QString reason;
    };
    Result claim(int row, const QByteArray& outputPath);
    // Removes the row's claim, when it is still the one this run made.
    void release(int row);
    void releaseAll();
    bool holds(int row) const { return m_held.count(row) > 0; }

    // Removes the claims and clock files in `folder` that are left over
    // (claimLeftOver), once per folder until forgetSweptFolders().
    void sweepFolder(const QByteArray& folder, int64_t leftOverAfterNs);
    void forgetSweptFolders() { m_swept.clear(); }

private:
    void touchAll();

    struct Held {
        QByteArray path;
        int fd = -1;
    };
    std::map<int, Held> m_held;
    std::set<QByteArray> m_swept;
    QTimer m_touch;
};

}  // namespace convert
