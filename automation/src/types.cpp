/*
 * Formats GUIDs as text, maps result codes to fixed message texts, and counts Initialize calls per
 * thread.
 */
#include <cstdio>

#include "automation/com.h"

namespace automation {

std::string Guid::ToString() const {
  char buf[40];
  // The result has braces and uppercase hexadecimal in 8-4-4-4-12 groups. That is 38 characters
  // plus the terminator, which fits the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

std::string MessageOf(HRESULT hr) {
  struct Text {
    HRESULT code;
    const char* text;
  };
  // The wording that callers on the Chinese desktop show for these codes.
  static const Text kTexts[] = {
      {S_OK, "操作成功完成。"},
      {E_NOTIMPL, "未实现"},
      {E_NOINTERFACE, "不支持此接口"},
      {E_POINTER, "无效指针"},
      {E_FAIL, "未指定的错误"},
      {E_UNEXPECTED, "灾难性故障"},
      {E_OUTOFMEMORY, "内存不足，无法完成此操作。"},
      {E_INVALIDARG, "参数错误。"},
      {E_MOD_NOT_FOUND, "找不到指定的模块。"},
      {DISP_E_UNKNOWNINTERFACE, "未知接口。"},
      {DISP_E_MEMBERNOTFOUND, "找不到成员。"},
      {DISP_E_PARAMNOTFOUND, "找不到参数。"},
      {DISP_E_TYPEMISMATCH, "类型不匹配。"},
      {DISP_E_UNKNOWNNAME, "未知名称。"},
      {DISP_E_EXCEPTION, "发生意外。"},
      {DISP_E_OVERFLOW, "超出当前范围。"},
      {DISP_E_BADINDEX, "无效索引。"},
      {DISP_E_BADPARAMCOUNT, "无效的参数数目。"},
      {DISP_E_PARAMNOTOPTIONAL, "参数是必选项。"},
      {CLASS_E_NOAGGREGATION, "类不支持聚合(或类对象是远程的)"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory 无法供应请求的类"},
      {REGDB_E_READREGDB, "无法从注册表中读取项"},
      {REGDB_E_WRITEREGDB, "无法将项写入注册表"},
      {REGDB_E_CLASSNOTREG, "没有注册类"},
      {CO_E_ERRORINDLL, "EXE 或 DLL 中有错误。"},
      {SELFREG_E_CLASS, "无法注册类"},
      {AutomationCode(5), "无效的过程调用或参数"},
      {AutomationCode(6), "溢出"},
      {AutomationCode(13), "类型不匹配"},
      {AutomationCode(53), "文件未找到"},
      {AutomationCode(91), "对象变量或 With 块变量未设置"},
  };
  // The table is searched in order, and codes not listed get a generic text that ends in the code
  // as eight uppercase hexadecimal digits.
  for (const auto& t : kTexts)
    if (t.code == hr) return t.text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "错误 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

namespace {
thread_local int t_initialized = 0;
}

// The count is kept per thread. Only the first call on a thread returns S_OK, later ones return
// S_FALSE, and Uninitialize never takes the count below zero.
HRESULT Initialize() { return ++t_initialized == 1 ? S_OK : S_FALSE; }

void Uninitialize() {
  if (t_initialized > 0) --t_initialized;
}

}  // namespace automation
