/*
 * Defines the numeric ids of thread messages as int32_t constants, all written once in an X-macro
 * list. ZN_MESSAGE_IDS applies whatever macro it is given to each pair of name and number, so one
 * list serves several expansions: here ZN_DEFINE_MESSAGE_ID makes the constants, and in
 * ZnMessageNames.cpp another macro makes the case labels of GetMessageIdName. A new id is added in
 * the list alone and reaches both places at the next build. The second meaning of 4435 is declared
 * after the expansion, outside the list, since a number listed twice would give that switch two
 * equal case labels and stop the build.
 */
#pragma once
// Thread message ids, in one list that makes both the constants and the id-to-name
// table that dumps and traces use (GetMessageIdName, ZnMessageNames.h). Every id
// has one entry and its own name: a request has an even id, its answer the next
// one. Numbers are fixed: never renumber.
//
// One number has a second meaning on another thread: the Kad thread takes 4435 as
// MSG_SYNC_FILE_REQUEST, while MSG_FIND_SINGLE_FILE_RESPONSE goes to the application
// thread; the table names both.
#include <cstdint>

// Entries follow one another with no separator, so X has to supply its own semicolon or colon. The
// trailing backslashes join the whole list into one line; the last entry has none, so an entry
// added after it needs a backslash on the line before. Joining happens before comments are
// removed, so a note among the entries must be a block comment: a line comment would swallow every
// entry behind it. MSG_SYNC_FILE_RESPONSE, 4436, pairs with the 4435 alias defined below the list,
// not with an entry of its own name here.
#define ZN_MESSAGE_IDS(X) \
    X(MSG_RESOLVE_HOST_REQUEST,                       4112) \
    X(MSG_RESOLVE_HOST_RESPONSE,                      4113) \
    X(MSG_RESOLVE_NEXT_HOST,                          4114) \
    X(MSG_HOST_LOOKUP_DONE,                           4115) \
    X(MSG_KAD_BOOTSTRAP_REQUEST,                      4128) \
    X(MSG_PREPARE_QUIT_REQUEST,                       4134) \
    X(MSG_QUIT_REQUEST,                               4136) \
    X(MSG_START_REQUEST,                              4144) \
    X(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST,  4146) \
    X(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE, 4147) \
    X(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST,       4148) \
    X(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE,      4149) \
    X(MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST,          4150) \
    X(MSG_CREATE_CONNECTION_REQUEST,                  4152) \
    X(MSG_CREATE_CONNECTION_RESPONSE,                 4153) \
    X(MSG_CONNECT_REQUEST,                            4154) \
    X(MSG_CONNECT_RESPONSE,                           4155) \
    X(MSG_DISCONNECT_REQUEST,                         4156) \
    X(MSG_DISCONNECT_RESPONSE,                        4157) \
    X(MSG_SEND_UDP_STREAM_BUFFER_REQUEST,             4158) \
    X(MSG_STOP_CONNECTION_REQUEST,                    4162) \
    X(MSG_STOP_CONNECTION_RESPONSE,                   4163) \
    X(MSG_FORMAT_SUMMARY_REQUEST,                     4164) \
    X(MSG_FORMAT_SUMMARY_RESPONSE,                    4165) \
    X(MSG_NOTIFY_ADDR_CHANGED_REQUEST,                4166) \
    X(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST, 4168) \
    X(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE, 4169) \
    X(MSG_SEARCH_FILE_REQUEST,                        4170) \
    X(MSG_SEARCH_FILE_DETAIL_REQUEST,                 4172) \
    X(MSG_SEARCH_FILE_DETAIL_RESPONSE,                4173) \
    X(MSG_SEARCH_FILE_SOURCE_REQUEST,                 4174) \
    X(MSG_SEARCH_FILE_SOURCE_RESPONSE,                4175) \
    X(MSG_STORE_KEYWORD_REQUEST,                      4176) \
    X(MSG_STORE_KEYWORD_RESPONSE,                     4177) \
    X(MSG_STORE_FILE_SOURCE_REQUEST,                  4178) \
    X(MSG_STORE_FILE_SOURCE_RESPONSE,                 4179) \
    X(MSG_STORE_FILE_DETAIL_REQUEST,                  4180) \
    X(MSG_STORE_FILE_DETAIL_RESPONSE,                 4181) \
    X(MSG_REPORT_SEARCH_FILE_RESULT_REQUEST,          4182) \
    X(MSG_REPORT_SEARCH_FILE_DETAIL_RESULT_REQUEST,   4184) \
    X(MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST,   4186) \
    X(MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST,        4188) \
    X(MSG_PUBLISH_FILE_REQUEST,                       4192) \
    X(MSG_PUBLISH_FILE_RESPONSE,                      4193) \
    X(MSG_OPEN_FILE_REQUEST,                          4194) \
    X(MSG_OPEN_FILE_RESPONSE,                         4195) \
    X(MSG_RECEIVE_TCP_BUFFER_REQUEST,                 4196) \
    X(MSG_SEND_TCP_BUFFER_REQUEST,                    4198) \
    X(MSG_ACCEPT_TCP_CONNECTION_REQUEST,              4200) \
    X(MSG_ACCEPT_TCP_CONNECTION_RESPONSE,             4201) \
    X(MSG_LIST_FILE_REQUEST,                          4208) \
    X(MSG_LIST_FILE_RESPONSE,                         4209) \
    X(MSG_INSERT_PEER_LIST_REQUEST,                   4210) \
    X(MSG_DUMP_DEBUG_INFO_REQUEST,                    4212) \
    X(MSG_DUMP_DEBUG_INFO_RESPONSE,                   4213) \
    X(MSG_QUERY_FILE_DETAIL_REQUEST,                  4214) \
    X(MSG_QUERY_FILE_DETAIL_RESPONSE,                 4215) \
    X(MSG_REGISTER_FILE_REQUEST,                      4216) \
    X(MSG_REGISTER_FILE_RESPONSE,                     4217) \
    X(MSG_FETCH_FILE_LIST_REQUEST,                    4224) \
    X(MSG_FETCH_FILE_LIST_RESPONSE,                   4225) \
    X(MSG_FETCH_FILE_ATTR_REQUEST,                    4226) \
    X(MSG_FETCH_FILE_ATTR_RESPONSE,                   4227) \
    X(MSG_UPDATE_FILE_ATTR_REQUEST,                   4228) \
    X(MSG_UPDATE_FILE_ATTR_RESPONSE,                  4229) \
    X(MSG_START_FILE_REQUEST,                         4230) \
    X(MSG_START_FILE_RESPONSE,                        4231) \
    X(MSG_STOP_FILE_REQUEST,                          4232) \
    X(MSG_STOP_FILE_RESPONSE,                         4233) \
    X(MSG_PLAY_FILE_REQUEST,                          4234) \
    X(MSG_PLAY_FILE_RESPONSE,                         4235) \
    X(MSG_DELETE_FILE_REQUEST,                        4236) \
    X(MSG_DELETE_FILE_RESPONSE,                       4237) \
    X(MSG_PAUSE_FILE_REQUEST,                         4238) \
    X(MSG_PAUSE_FILE_RESPONSE,                        4239) \
    X(MSG_REFRESH_WINDOW_NOTIFY,                      4240) \
    X(MSG_PLAY_FILES_REQUEST,                         4242) \
    X(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY,           4352) \
    X(MSG_BROWSER_STATUS_TEXT_NOTIFY,                 4354) \
    X(MSG_PLAYER_PLAY_STATE_CHANGE_NOTIFY,            4356) \
    X(MSG_LIST_SINGLE_FILE_REQUEST,                   4358) \
    X(MSG_LIST_SINGLE_FILE_RESPONSE,                  4359) \
    X(MSG_TRAY_ICON_NOTIFY,                           4360) \
    X(MSG_LIST_MULTIPLE_FILE_REQUEST,                 4362) \
    X(MSG_LIST_MULTIPLE_FILE_RESPONSE,                4363) \
    X(MSG_SHOW_MAIN_FRAME_REQUEST,                    4368) \
    X(MSG_EXIT_APPLICATION,                           4370) \
    X(MSG_DESTROY_WINDOW_REQUEST,                     4372) \
    X(MSG_CLOSE_PLAYER_REQUEST,                       4374) \
    X(MSG_OPEN_SEARCH_DIALOG_REQUEST,                 4376) \
    X(MSG_PLAYER_MOUSE_DOWN_NOTIFY,                   4378) \
    X(MSG_PLAYER_MOUSE_UP_NOTIFY,                     4380) \
    X(MSG_MODIFY_FILE_REQUEST,                        4382) \
    X(MSG_MODIFY_FILE_RESPONSE,                       4383) \
    X(MSG_OPEN_FILE_LIST_REQUEST,                     4384) \
    X(MSG_OPEN_FILE_LIST_RESPONSE,                    4385) \
    X(MSG_PAINT_STATIC_REQUEST,                       4386) \
    X(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST,            4388) \
    X(MSG_GET_PROPERTY_SHEET_REQUEST,                 4390) \
    X(MSG_RETRIEVE_OWNER_NAME_LIST_REQUEST,           4392) \
    X(MSG_RETRIEVE_OWNER_NAME_LIST_RESPONSE,          4393) \
    X(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST,         4394) \
    X(MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE,        4395) \
    X(MSG_RETRIEVE_PLAYER_SETTINGS_REQUEST,           4396) \
    X(MSG_RETRIEVE_PLAYER_SETTINGS_RESPONSE,          4397) \
    X(MSG_CHANGE_PLAYER_SETTINGS_REQUEST,             4398) \
    X(MSG_ENTER_FULL_SCREEN_REQUEST,                  4400) \
    X(MSG_PLAYER_STATUS_CHANGE_NOTIFY,                4402) \
    X(MSG_CLEANUP_FILES_REQUEST,                      4404) \
    X(MSG_CLEANUP_HOSTS_REQUEST,                      4406) \
    X(MSG_LIST_LISTENERS_REQUEST,                     4410) \
    X(MSG_LIST_LISTENERS_RESPONSE,                    4411) \
    X(MSG_REFRESH_FILE_DETAIL_REQUEST,                4416) \
    X(MSG_OPEN_CONNECTION_LIST_REQUEST,               4418) \
    X(MSG_QUERY_FILE_SERVENT_DETAIL_REQUEST,          4420) \
    X(MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE,         4421) \
    X(MSG_ACTIVATE_INSTANCE_REQUEST,                  4422) \
    X(MSG_OPEN_LINK_REQUEST,                          4424) \
    X(MSG_LOCALIZE_WINDOW,                            4428) \
    X(MSG_APPLY_ALWAYS_ON_TOP,                        4430) \
    X(MSG_EXECUTE_COMMAND_LINE_REQUEST,               4432) \
    X(MSG_FIND_SINGLE_FILE_REQUEST,                   4434) \
    X(MSG_FIND_SINGLE_FILE_RESPONSE,                  4435) \
    X(MSG_SYNC_FILE_RESPONSE,                         4436) \
    X(MSG_FIRST_RUN_NOTIFY,                           4437) \
    X(MSG_DUMP_KAD_BUCKETS_REQUEST,                   4439) \
    X(MSG_SET_CONNECTION_PARAMETERS_REQUEST,          4441) \
    X(MSG_SET_CONNECTION_PARAMETERS_RESPONSE,         4442) /* never sent: the request has no answer */

// Turns one entry into one definition: MSG_START_FILE_REQUEST with 4230 becomes an inline
// constexpr int32_t of that name and value, and the closing semicolon comes from here. Being
// inline, the constants can be defined in every source file that includes this header without
// clashing at link time; being constexpr, they can stand where the language wants a constant, such
// as a case label. The type is signed while GetMessageIdName takes a uint32_t, so that function
// casts MSG_SYNC_FILE_REQUEST before comparing. A name entered twice in the list is a redefinition
// and fails to compile.
#define ZN_DEFINE_MESSAGE_ID(name, id) inline constexpr int32_t name = id;
// The macro's bare name is passed as X and is expanded only when it meets the parentheses of an
// entry, so this line becomes the full row of definitions. It has to stand before
// MSG_SYNC_FILE_REQUEST, which takes its value from MSG_FIND_SINGLE_FILE_RESPONSE; deriving the
// alias this way keeps both equal without writing the number again. The helper macro is dropped
// right after use so that it does not reach the including files, while ZN_MESSAGE_IDS stays
// defined because ZnMessageNames.cpp expands it again.
ZN_MESSAGE_IDS(ZN_DEFINE_MESSAGE_ID)
#undef ZN_DEFINE_MESSAGE_ID

// 4435 as the Kad thread takes it (see above).
inline constexpr int32_t MSG_SYNC_FILE_REQUEST = MSG_FIND_SINGLE_FILE_RESPONSE;
