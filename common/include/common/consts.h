// The texts shared by every deliverable: dialog captions, button captions and the
// messages that more than one deliverable raises.
#pragma once

namespace common {

inline constexpr const char* SMsgDlgWarning = "警告";
inline constexpr const char* SMsgDlgError = "错误";
inline constexpr const char* SMsgDlgInformation = "提示";
inline constexpr const char* SMsgDlgConfirm = "询问";
inline constexpr const char* SMsgDlgYes = "是(&Y)";
inline constexpr const char* SMsgDlgNo = "否(&N)";
inline constexpr const char* SMsgDlgOK = "确认(&O)";
inline constexpr const char* SMsgDlgCancel = "取消(&C)";
inline constexpr const char* SMsgDlgAbort = "取消(&A)";
inline constexpr const char* SMsgDlgRetry = "重试(&R)";
inline constexpr const char* SMsgDlgIgnore = "忽略(&I)";
inline constexpr const char* SMsgDlgAll = "全部(&A)";
inline constexpr const char* SMsgDlgNoToAll = "全部取消(&O)";
inline constexpr const char* SMsgDlgYesToAll = "全部应用(&A)";
inline constexpr const char* SMsgDlgHelp = "帮助(&H)";
inline constexpr const char* SCannotOpenClipboard = "不能打开剪切板";
// Argument: the file name.
inline constexpr const char* SFileNotExists = "文件(%s)不存在！";
// Argument: the file name.
inline constexpr const char* SFileFormatError = "文件(%s)格式错误!";
// Arguments: class name, message. The log text of an exception outside the ETax family.
inline constexpr const char* SExceptionLogText = "Class:%s\r\nMsg:%s";

}  // namespace common
