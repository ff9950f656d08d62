// The log view: a read-only rich edit control that stamps each entry, keeps
// itself short, scrolls to its end and offers Copy / Clear / Select All.
#pragma once

#include "dialog_layer.h"

#include <ctime>
#include <mutex>
#include <string>

// More lines than this (as the control counts them) empty the view before the
// next entry goes in.
constexpr int kLogViewLineCap = 500;

inline bool log_view_needs_emptying(int line_count) { return line_count > kLogViewLineCap; }

// "%Y/%m/%d %H:%M:%S " in local time (20 characters), or empty when the time
// cannot be converted or formatted.
std::wstring format_log_stamp(__time64_t when);

class CRichEditEx : public CControl {
 public:
  enum : UINT { ID_EDIT_COPY = 103, ID_EDIT_CLEAR = 105, ID_EDIT_SELECT_ALL = 106 };

  // Appends text at the end in the given colour and asks the view to scroll
  // to its end. Returns 1.
  int AppendText(std::wstring text, COLORREF colour);

  // One log entry: empties an over-full view, then appends the stamp for
  // `when` and the text with its line break, both in black.
  void AddEntry(const wchar_t* text, __time64_t when);

  int GetLineCount() const;
  void Clear();
  void SelectAll();

  // The context menu as it would open now; the caller destroys it.
  HMENU CreateContextMenu() const;

 protected:
  void PreSubclassWindow() override;
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  void ShowContextMenu();

  std::mutex m_lock;  // serialises AppendText
};
