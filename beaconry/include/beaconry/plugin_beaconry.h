// Beaconry, the channels plug-in: it queues every usage report (request 301) to its
// worker thread, which counts the use in the record files of LKLOG/ and hands those to
// the logging component LarkSpanLogLib.CSendLog; its request 1 asks the login plug-in to
// open the forum page signed in.
#pragma once

#include <memory>
#include <string>

#include "beaconry/chanthrd.h"
#include "common/xmldoc.h"
#include "plinth/plugin.h"

namespace beaconry {

class TPluginBeaconry : public plinth::TClientPlugin {
 public:
  TPluginBeaconry();
  // Stops the worker and waits for it: the report in hand is finished, the queued ones
  // are dropped. After this the worker no longer runs.
  ~TPluginBeaconry() override;

  std::string PluginName() const override { return "Beaconry"; }

  // Asks the login plug-in to open "forum_addr" signed in; the answer is dropped.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Nothing.
  void REQ_101(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Queues a copy of the usage report for the worker and returns at once.
  void REQ_301(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

  // The worker, created and started on the first call (user-interface thread).
  TChanThrd& GetWorker();

  // Run by the worker for each queued report: blank "FProductID", "FProductVer" and
  // "FFunctionKey" become "0", "FAccountName" and "FAccountUser" become "0", the use is
  // recorded and every record file is handed over.
  void ProcessReport(plinth::TBSONDocument& report);

  // The user record ("Data") of the document for the user name, or a null element.
  static common::TXmlElement FindUserRecord(const common::TXmlDocument& document, const std::string& userName);
  // Counts one use in the current record file (worker thread).
  void RecordUse(const plinth::TBSONDocument& report);

  // The packed XML-to-JSON text of a record file fixed up into the handed-over form.
  static std::string FixJson(std::string text);
  // Hands one record file to the logging component; true when the component accepted it
  // (the file is then deleted).
  bool SendFile(const std::string& fileName);
  // Hands over every record file in name order, stopping at the first one not accepted.
  void SendAll();

  // The current record file's name in LKLOG/ (worker thread).
  const std::string& RecordFileName() const { return recordFileName_; }

 private:
  std::unique_ptr<TChanThrd> worker_;
  std::string recordFileName_;
};

}  // namespace beaconry
