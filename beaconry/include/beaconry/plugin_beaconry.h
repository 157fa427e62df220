// Beaconry, the channels plug-in (Beaconry.so in the program folder): it queues every usage
// report (kReport) to its worker thread, which counts the use in the record files of LKLOG/
// and hands those to the logging component LarkSpanLogLib.CSendLog; its kOpenForum asks the
// login plug-in to open the forum page signed in.
//
// This header is the plug-in's whole contract: the request table below lists every number
// it answers, what each does, and the document keys it reads and answers. A request
// arrives as a document whose "@ReqCMD" holds the number (a script's "req_id") and runs the
// handler REQ_<number>; the answer starts as a copy of the request, so it also carries the
// request's own keys. The numbers and key texts are what travels: they never change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "beaconry/chanthrd.h"
#include "beaconry/records.h"
#include "common/xmldoc.h"
#include "plinth/plugin.h"

namespace LarkSpanLogLib {
struct ICSendLog;
}

namespace beaconry {

// ---- the document keys, as they travel --------------------------------------------------
// The usage report (common::ReportFunctionUse sends it). The worker writes blank product
// texts as "0" and sets both account texts to "0" before it counts the use. The report
// carries the user as kFLKUser, while the use is counted for kLogName, which no sender
// sets: every use is counted for the user "0".
namespace keys {
inline constexpr const char* kFProductID = "FProductID";      // text: the product, "1"
inline constexpr const char* kFProductVer = "FProductVer";    // text: the host's version without its last part
inline constexpr const char* kFFunctionKey = "FFunctionKey";  // text: the function used ("S2S007S…")
inline constexpr const char* kFLKUser = "FLKUser";            // text: the signed-in user; sent, but not read
inline constexpr const char* kLogName = "LogName";            // text: the user the use is counted for ("0" if blank)
inline constexpr const char* kFAccountName = "FAccountName";  // text: always written as "0"
inline constexpr const char* kFAccountUser = "FAccountUser";  // text: always written as "0"
}  // namespace keys

// ---- the request table --------------------------------------------------------------------
namespace req {
// Asks the login plug-in to open the forum page signed in (its request 9); reads and answers nothing.
inline constexpr uint16_t kOpenForum = 1;
// Does nothing and answers nothing.
inline constexpr uint16_t kNothing = 101;
// Queues a copy of the usage report (kFProductID, kFProductVer, kFFunctionKey, kLogName); answers nothing.
inline constexpr uint16_t kReport = 301;
}  // namespace req

class TPluginBeaconry : public plinth::TClientPlugin {
 public:
  TPluginBeaconry();
  // Stops the worker and waits for it: the report in hand is finished, its hand-over after
  // the record in hand; the queued reports are dropped. After this the worker no longer runs.
  ~TPluginBeaconry() override;

  std::string PluginName() const override { return "Beaconry"; }

  // Each handler answers the request of its number in the table above.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_101(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_301(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

  // The worker, created and started on the first call (user-interface thread).
  TChanThrd& GetWorker();

  // Run by the worker for each queued report: blank "FProductID", "FProductVer" and
  // "FFunctionKey" become "0", "FAccountName" and "FAccountUser" become "0", the use is
  // recorded and every record file is handed over. A use that cannot be written (the
  // record folder or file cannot be written or read) is kept, with its time, and written
  // before the next report's use, in order; the error goes on to the worker as before.
  void ProcessReport(plinth::TBSONDocument& report);

  // At most this many uses are kept after a failed attempt (a few hundred bytes each);
  // beyond that the oldest are dropped, and the first drop of each failing spell is logged.
  static constexpr std::size_t kMaxKeptUses = 10000;
  // The uses kept for the next attempt (worker thread).
  std::size_t KeptUses() const { return kept_.size(); }

  // The user record ("Data") of the document for the user name, or a null element.
  static common::TXmlElement FindUserRecord(const common::TXmlDocument& document, const std::string& userName);
  // Counts one use in the current record file (worker thread), dated now or at when.
  void RecordUse(const plinth::TBSONDocument& report);
  void RecordUse(const plinth::TBSONDocument& report, std::chrono::local_seconds when);

  // Hands one record file to the logging component; true when the component accepted it
  // (the file is then deleted).
  bool SendFile(const std::string& fileName);
  // Hands over every record file in name order (the files an ended hand-over left first),
  // in batches of at most kBatchSize files, each with one logging component object. Stops at
  // the first file not accepted, before the next file when the worker is asked to end (the
  // files of the batch in hand are offered first next time), and before the next batch when
  // reports wait: the rest is handed over after their uses are counted. A file that cannot be
  // read, parsed or renamed is set aside or passed over (and logged), and the rest goes on.
  void SendAll();

  // The most files handed over with one logging component object: a batch is a few
  // milliseconds on a desktop disk, and well under a second on a slow one.
  static constexpr std::size_t kBatchSize = 100;

  // The current record file's name in LKLOG/ (worker thread).
  const std::string& RecordFileName() const { return recordFileName_; }

 private:
  // A use waiting to be written: its report and when it was made.
  struct TKeptUse {
    plinth::TBSONDocument report;
    std::chrono::local_seconds when;
  };
  void KeepUse(const plinth::TBSONDocument& report, std::chrono::local_seconds when);
  // After a failed attempt: drops the oldest kept uses beyond the bound.
  void TrimKeptUses() noexcept;

  // Takes the files of the list from next on for one batch, under one hold of the folder's
  // lock; next moves past the files looked at.
  std::vector<TSending> TakeBatch(const TRecordFolder& folder, const std::vector<std::string>& names, size_t& next);
  // How a batch ended: whether the hand-over goes on, and how many files were accepted.
  struct TBatchEnd {
    bool goOn = true;
    std::size_t accepted = 0;
  };
  // Hands over the batch with the component object, which takes data.
  TBatchEnd SendBatch(const TRecordFolder& folder, LarkSpanLogLib::ICSendLog& sendLog, std::vector<TSending>& batch);
  // A file that is passed over for the rest of this run, with the cause logged once.
  void PassOver(const std::string& name, const std::string& text);

  std::unique_ptr<TChanThrd> worker_;
  std::string recordFileName_;
  std::deque<TKeptUse> kept_;  // oldest first (worker thread)
  bool dropLogged_ = false;    // a drop was logged in the present failing spell
  bool saved_ = false;         // the last RecordUse wrote its file
  // The hand-over (worker thread): files passed over in this run, and whether the unreadable
  // files set aside were offered again (once a run).
  std::set<std::string> passedOver_;
  bool asideOffered_ = false;
};

}  // namespace beaconry
