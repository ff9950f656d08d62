// A static label turned into a web link: link colours, underline while the
// pointer is over it, hand cursor, tooltip with the address, click to open.
#pragma once

#include "dialog_layer.h"

#include <string>

// Where a label of the given styles goes when fitted to a text of `text`
// size: `window` is its window rectangle in the parent's client coordinates,
// `client` its client rectangle. The border (window minus client) is kept.
RECT fit_label_rect(const RECT& window, const RECT& client, SIZE text, LONG style);

// The message shown when opening an address failed with `result`.
std::wstring launch_error_text(int result);

// The command line for the ".htm" handler: the template up to its "%1"
// placeholder (quoted or not), one blank and the address. Empty when the
// result would not fit in 519 characters.
std::wstring htm_command_line(const std::wstring& command_template, const std::wstring& address);

class CHyperLink : public CControl {
 public:
  CHyperLink();
  ~CHyperLink() override;

  void SetTarget(const std::wstring& address);
  const std::wstring& GetTarget() const { return m_target; }
  void FitToText();

  // ShellExecuteW's result, or the ".htm" handler's WinExec result.
  static int LaunchTarget(const std::wstring& address);
  static void ShowLaunchError(int result);

  bool IsHovering() const { return m_hovering; }
  bool IsVisited() const { return m_visited; }
  COLORREF CurrentColour() const;
  HCURSOR HandCursor() const { return m_handCursor; }

  HBRUSH ReflectCtlColor(HDC dc, UINT message) override;
  bool ReflectCommand(UINT code) override;

  COLORREF m_linkColour;
  COLORREF m_visitedColour;
  COLORREF m_hoverColour;

 protected:
  void PreSubclassWindow() override;
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  void LoadHandCursor();
  void OnLinkClicked();
  void RelayToToolTip(UINT message, WPARAM wparam, LPARAM lparam);

  bool m_hovering;
  bool m_visited;
  std::wstring m_target;
  HFONT m_underlineFont;
  HFONT m_plainFont;
  HCURSOR m_handCursor;
  bool m_ownsCursor;  // a copy of the help program's cursor, destroyed with us
  HWND m_toolTip;
  UINT_PTR m_timerId;
};
