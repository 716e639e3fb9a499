// The base of every panel script: the event dispatch, the host command wrappers and the
// alarm actions.
#pragma once

#include "vexa/events.h"
#include "vexa/script_host.h"
#include "vexa/vexa_client_callback.h"
#include "vexa/vexa_string.h"

class vexa_script_helper : public vexa_client_callback {
 public:
  // `host` is borrowed and must outlive this object (null: every command does nothing);
  // `path` is copied (null is the empty text). Sends nothing.
  vexa_script_helper(script_host* host, const char* path);
  vexa_script_helper(const vexa_script_helper&) = delete;
  vexa_script_helper& operator=(const vexa_script_helper&) = delete;

#if !VEXA_ABI_MSVC_TABLE
  // Entry 0 as the host calls it: runs the virtual destructor, and frees the object when
  // bit 0 of `flags` is set (delete of the most derived object).
  void* VEXA_THISCALL deleteScript(unsigned flags) final;
#endif
  char* VEXA_THISCALL notify(void* data, int code) override;

 protected:
  // Handler slots 2 to 7, called only from notify; the views and what they point at live
  // for the call only.
  virtual void onControlEvent(control_event* event) = 0;
  virtual int onRevertive(revertive_event* event) = 0;
  virtual vexa_string onQuery(query_event* query) = 0;
  virtual void onNumberEvent(int* number);
  virtual void onTimer(int timerId) = 0;
  virtual void onRecordEvent(record_event* record);

 public:
  // Declared after the handler slots, so that they keep entries 2 to 7. Sends "AS" (code 0)
  // when there is a host; its reply is neither read nor handed back.
  virtual ~vexa_script_helper();

 protected:
  // Host commands. Each sends exactly one text with code 0 when there is a host, and none
  // without. Replies of "TG", "XI", "SD" and "RN" are copied and handed back with code 5
  // before the call returns ("RN" hands back a null too); the reply of "PS" is only tested
  // against null; every other reply stays the host's and is not looked at.
  // While the host holds a text of up to 255 bytes, the framework holds no heap block for
  // it. A host that ends the script from inside a command or hand-back breaks the contract:
  // the framework notices it on return and unwinds the event to notify, which returns null
  // without reading the script again, so code after the command in a handler does not run
  // (handlers must not catch every exception, or they would go on in a freed object).
  void textPut(const vexa_string& property, const vexa_string& value, const vexa_string& panel,
               const vexa_string& control);
  void textPut(const vexa_string& text, const vexa_string& panel, const vexa_string& control);
  void textGet(const vexa_string& property, const vexa_string& panel, const vexa_string& control,
               vexa_string& value);
  void enableControl(const vexa_string& panel, const vexa_string& control);
  void disableControl(const vexa_string& panel, const vexa_string& control);
  bool loadPanel(const vexa_string& panel, const vexa_string& file, const vexa_string& extra);
  vexa_stringlist listControls(const vexa_string& panel, const vexa_string& selector);
  // `first` and `second` are borrowed for the call and may be null.
  bool lookupDevice(const vexa_string& name, int* first, int* second);
  void makeRoute(int device, int source, int destination, const vexa_string& text, bool flag);
  void lookupName(int device, int database, int index, vexa_string& name);
  void registerRevertives(int device, int firstIndex, int lastIndex, bool add);
  void pollRevertives(int device, int firstIndex, int lastIndex);
  void startTimer(int id, int interval);
  void stopTimer(int id);

  // Fills %1..%9 of `format` with the texts in turn and writes the line to the debugger
  // output. Sends nothing to the host.
  static void debugMessage(const vexa_string& format, const vexa_string& a1, const vexa_string& a2,
                           const vexa_string& a3, const vexa_string& a4, const vexa_string& a5,
                           const vexa_string& a6, const vexa_string& a7, const vexa_string& a8,
                           const vexa_string& a9);

  // Applies an alarm action to every alarm control of panel "1".
  void alarmAction(const vexa_string& action);

  script_host* host;
  vexa_string basePath;
  bool alarmsEnabled;

 private:
  // hostCommand, which does not return when the host ends the script inside it.
  char* call(const char* text, int code);
  // Sends a command; returns the host's reply (null without a host).
  char* send(const char* text);
  void handBack(char* reply);
  // The alarm check in front of onControlEvent; true when it took the event.
  bool takeAlarmEvent(const control_event& event);
  void dispatch(void* data, int code, char*& answer);
};

// Embedded identification text; nothing reads it.
extern const char vexa_script_helper_signature[];
