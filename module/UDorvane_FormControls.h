#pragma once

// The wizard window's pages and the controls that its logic reads or changes.

enum class TWizardPage { ts_XML, ts_SignedData, ts_Send };

// The controls that the window's logic reads or changes, named as the window's components.
enum class TControl {
  p_XMLTop,
  spl_XMLTop,
  lb_XML,
  TabControl1,
  hv_XML,
  b_Sign,
  b_SaveXML,
  p_SignedDataTop,
  spl_SignedData,
  lb_SignedData,
  hv_SignedData,
  b_Send,
  BitBtn4,
  sg_Send,
  b_BreakResume,
  cb_ResumeContinue,
  bClose,
};
