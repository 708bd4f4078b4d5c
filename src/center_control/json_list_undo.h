// A list of records that own a JSON tree each, copied before a change so
// that a failed save can put the list back as the file still holds it: a
// list and its file never disagree.
#pragma once
#include <vector>

#include "mio_json.h"

template <typename Record, cJSON* Record::*Json, typename List = std::vector<Record>>
class json_list_undo {
 public:
  explicit json_list_undo(List& v_list) : m_list(v_list), m_before(v_list) {
    for (Record& st : m_before) {
      if (st.*Json == nullptr) continue;
      st.*Json = mio_json_copy(st.*Json);
      if (st.*Json == nullptr) m_b_whole = false;
    }
  }
  ~json_list_undo() { free_all(m_before); }
  json_list_undo(const json_list_undo&) = delete;
  json_list_undo& operator=(const json_list_undo&) = delete;

  // Whether the copy is whole, so that restore() can put the list back.
  bool whole() const { return m_b_whole; }

  // The list as it was when the copy was taken; false (list as it is) when
  // the copy could not be made whole.
  bool restore() {
    if (!m_b_whole) return false;
    free_all(m_list);
    m_list.swap(m_before);
    m_before.clear();
    return true;
  }

 private:
  static void free_all(List& v) {
    for (Record& st : v) {
      mio_json_delete(st.*Json);
      st.*Json = nullptr;
    }
  }

  List& m_list;
  List m_before;
  bool m_b_whole = true;
};
