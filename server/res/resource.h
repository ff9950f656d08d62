// Resource numbers shared by the resource script and the program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TAVIXSERVER_DIALOG 102
#define IDD_APPROVE_PHONE 103
#define IDR_MAINFRAME 128
#define IDC_LOG_VIEW 1000
#define IDC_HOST_TEXT 1001
#define IDC_STATUS_TEXT 1002
#define IDC_FORUM_LINK 1003
#define IDC_DETAIL_LOG 1004
#define IDC_WEB_STATUS 1005
#define IDC_WEB_QR 1006
#define IDC_WEB_ADDRESS 1007
#define IDC_ACCESS_TEXT 1008
#define IDC_APPROVE_TEXT 1010
#define IDC_APPROVE_REMEMBER 1011
#define IDM_ABOUTBOX 0x0010
