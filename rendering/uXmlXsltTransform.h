#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "lib/UVeskLIBInternetSettings.h"
#include "platform/Dispatcher.h"
#include "rendering/TTransformThread.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltInspect.h"
#include "rendering/uXmlXsltSchema.h"

// The rendering component: turns a declaration into the HTML of its paper form with the XSLT
// stylesheet published for that form. Writing XML inspects the declaration (namespace, form code,
// system code, schema version), builds the cache file names of its stylesheet and schema, finds
// their URLs on the namespace page when they are not cached, and with ValidateInData validates it;
// RunTransform renders it on a worker thread that reports through OnEndTransform on the
// dispatcher's thread. The component never shows a window: every problem becomes a line of the
// module-wide ErrorList.
//
// Host thread only (the dispatcher's thread), except where a member says otherwise. The first
// component starts the XML engine, the last one ends it.
class TXMLToHTML {
 public:
  // Reports of transform threads are posted to dispatcher, which must outlive the component.
  explicit TXMLToHTML(platform::Dispatcher& dispatcher);
  // Stops the component's transform threads and waits until all have ended; no report follows.
  ~TXMLToHTML();
  TXMLToHTML(const TXMLToHTML&) = delete;
  TXMLToHTML& operator=(const TXMLToHTML&) = delete;

  // Module-wide: the connection settings the downloads are made with, read from the registry at
  // engine start. Reading gives the module's object, which stays the module's. Writing hands the
  // object over to the module and rebuilds the shared download client (none: downloads fail).
  vesklib::TVeskLIBInternetSettings* InternetSettings() const;
  void SetInternetSettings(std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings);
  // Module-wide cache folder, ending with "/". Writing creates a missing folder (one level); a
  // folder that still does not exist gives the temporary folder.
  std::string BufferDir() const;
  void SetBufferDir(const std::string& dir);
  // Module-wide folder of ready stylesheets and schemas; only an existing folder is kept.
  std::string ReadOnlyDir() const;
  void SetReadOnlyDir(const std::string& dir);

  // The stylesheet may also come from ReadOnlyDir or a resource; writing true also clears
  // RemoveBlancNode and ValidateInData.
  bool MakeJpkUpo() const { return FMakeJpkUpo; }
  void SetMakeJpkUpo(bool value);
  // A transform also writes its result to BufferDir + the stylesheet name with ".htm".
  bool SaveResToFile() const { return fSaveResToFile; }
  void SetSaveResToFile(bool value) { fSaveResToFile = value; }
  // Normalise the input by dropping empty elements instead of plain re-indenting.
  bool RemoveBlancNode() const { return fRemoveBlanc; }
  void SetRemoveBlancNode(bool value) { fRemoveBlanc = value; }
  // Also obtain the schema and validate the input.
  bool ValidateInData() const { return fValidateInData; }
  void SetValidateInData(bool value) { fValidateInData = value; }

  const std::string& KodSystemowy() const { return fKodSystemowy; }
  // Once the file names are built, in the form that begins with "_v".
  const std::string& WersjaSchemy() const { return fWersjaSchemy; }
  const std::string& XsdFileName() const { return xsd_FileName; }
  const std::string& XsdFileName1() const { return xsd_FileName1; }
  const std::string& URLPath() const { return fHref; }

  // The error list's number of lines and its text (every line followed by CR LF).
  int ErrCount() const;
  std::string ErrTx() const;

  // Writing inspects the new input (UTF-8); reading gives the normalised input. Two failures pass
  // on to the caller: a cache file that cannot be created (ECacheFileError) and, during the
  // validation, a library message that cannot be formatted (std::runtime_error). Writing may
  // download, so it may run on a worker thread, while no other member is used and no other
  // component's input is written. A stop requested through stop (from any thread) cancels the
  // inspection as Cancel does: a running download ends within a second, and the input is dropped.
  const std::string& XML() const { return FXML; }
  void SetXML(const std::string& value, std::stop_token stop = {});

  // Renders synchronously on the caller's thread: the HTML, or the error list's text.
  std::string HTML();

  TEndTransformEvent OnEndTransform() const { return FEndTransformEvent; }
  void SetOnEndTransform(TEndTransformEvent handler) { FEndTransformEvent = std::move(handler); }

  // Starts a transform of the current input on a new thread (the running one is told to stop,
  // without waiting), or, when the input is not usable, calls OnEndTransform at once with the
  // error text.
  void RunTransform();
  // Stops every transform of the module and forgets the current input.
  void Cancel();

 private:
  bool LoadInput(const std::string& Input);
  void ResetInput();
  bool TransformNow(const std::string& XslFileName, const std::string& XslData, const std::string& XMLData,
                    bool SaveResult, std::string& Html);
  bool InspectInput();
  bool SearchJpkSchema();
  void StartTransformThread();

  // The stylesheet and schema cache and validation.
  bool DiscoverStylesheetUrls(const std::string& Address);
  void ScanNamespacePage(const std::string& Body);
  bool EnsureStylesheetFiles(std::string& StylesheetPath);
  TCacheLookup FetchIntoCache(const std::string& URL, const std::string& Path);
  bool ValidateInput();
  bool ValidateAgainstSchema(const std::string& SchemaPath);

  platform::Dispatcher& FDispatcher;
  std::string xsl_FileName;
  std::string xsd_FileName;
  std::string xsd_FileName1;
  std::string xsl_URL;
  std::string xsd_URL;
  TNsList FNsList;
  std::string FXML;
  rendering::XmlDoc DocSource;
  std::string fHref;
  std::string fKodFormularza;
  std::string fKodSystemowy;
  std::string fWersjaSchemy;
  bool IsConnected = false;
  bool InDataOk = false;
  bool fRemoveBlanc = false;
  bool fSaveResToFile = false;
  bool isWork = false;
  bool isTransforming = false;
  TEndTransformEvent FEndTransformEvent;
  bool fValidateInData = false;
  bool FMakeJpkUpo = false;
  std::unique_ptr<TThreadManager> ThreadManager;
  // The schema of the last validation, for the next declaration of the same form.
  TKeptSchema FKeptSchema;
};
