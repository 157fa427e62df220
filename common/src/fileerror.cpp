/*
 * Maps errno values from file writes to short Chinese messages, grouping related codes; any other
 * value falls back to strerror.
 */
#include <cerrno>
#include <cstring>

#include "common/uifuncs.h"

namespace common {

std::string FileErrorText(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "磁盘是只读的";
    case ENOENT: return "文件夹不存在";
    case ELOOP: return "路径是一个链接";
    case EISDIR: return "路径是一个文件夹";
    case EIO: return "磁盘读写错误";
    default: return std::strerror(err);
  }
}

}  // namespace common
