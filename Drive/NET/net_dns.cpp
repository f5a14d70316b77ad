#include "Drive/NET/net_dns.h"

#include <string.h>

#include "Drive/NET/net_settings.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "Platform/net.h"

uint8_t *dns_buf = nullptr;
// Raised before each query is built, so the first one carries 0x1101 and a late reply to an older
// query no longer matches.
uint16_t MSG_ID = 0x1100;
uint8_t DNS_SERVER_IP2[4] = {NET_DEFAULT_DNS_SERVER2[0], NET_DEFAULT_DNS_SERVER2[1], NET_DEFAULT_DNS_SERVER2[2],
                             NET_DEFAULT_DNS_SERVER2[3]};
uint16_t DNS_Dropped = 0;

namespace {

// dns_sta
enum : uint8_t {
    DNS_OPEN_FIRST = 0,
    DNS_OPEN_SECOND = 1,
    DNS_SEND = 2,
    // CH57xNET_HandleSockInt compares dns_sta with a literal 3, so this value must not change
    // alone.
    DNS_AWAIT = 3,
    DNS_FAILED = 5,
};

// Two seconds for an answer, and below half a second before the second resolver is tried.
constexpr uint32_t kAnswerWait = 200;   // 10 ms ticks
constexpr uint32_t kSwitchPause = 50;   // 10 ms ticks
constexpr uint8_t kHeaderLen = 12;
constexpr uint8_t kMaxHops = 16;        // compression pointers followed in one name
constexpr uint16_t kMaxNameText = 255;  // longest name a message may give
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t CLASS_IN = 1;

uint32_t dnschange_wait_tick1 = 0;
uint16_t dns_len = 0;  // bytes of the answer in dns_buf; above DNS_BUF_LEN: cut short
dhdr dns_hdr;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void free_buffer() {
    if (dns_buf == nullptr) return;
    Heap_Free(dns_buf);
    dns_buf = nullptr;
}

void close_socket(uint8_t *s) {
    if (*s == NET_NO_SOCKET) return;
    mStopIfError(CH57xNET_SocketClose(*s, 0));
    *s = NET_NO_SOCKET;
}

// Counts the failure and stamps the start of the pause. DNS_FAILED then decides from dns_fail
// whether to switch resolver or give up.
void failed() {
    server_info.dns_fail = static_cast<uint8_t>(server_info.dns_fail + 1);
    server_info.dns_sta = DNS_FAILED;
    dnschange_wait_tick1 = SysTick_10ms;
}

void open_socket(uint8_t *s, const uint8_t *ip) {
    // A look-up restarted under way must not leave its socket behind.
    close_socket(s);
    if (dns_buf == nullptr) dns_buf = static_cast<uint8_t *>(Heap_Malloc(DNS_BUF_LEN));
    if (dns_buf == nullptr) {
        Dbg_Println_Net("DNS 缓存申请失败");
        failed();
        return;
    }
    if (DNS_SocketParamInit(s, ip, DNS_LOCAL_PORT, DNS_SERVER_PORT) == CH57xNET_ERR_SUCCESS) {
        Dbg_Println_Net("DNS socket创建成功,DNS Server IP:%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        server_info.dns_sta = DNS_SEND;
    } else {
        Dbg_Println_Net("DNS socket重新创建,DNS Server IP:%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        failed();
    }
}

bool ours(const uint8_t *msg, uint32_t len) {
    // The length test comes first because the other two read the header. The top bit of byte 2
    // marks a response, so a query that is echoed back is refused.
    return len >= kHeaderLen && be16(msg) == MSG_ID && (msg[2] & 0x80) != 0;
}

}  // namespace

// Each dotted part becomes a length byte and its characters: "a.bc" gives 1, a, 2, b, c, 0. With
// the 12-byte header and 4 bytes of type and class, that message is 22 bytes long.
uint16_t MakeDnsQueryMsg(uint16_t op, const char *name, uint8_t *buf, uint16_t len) {
    // Raised even when the message turns out not to fit, so replies to the previous query stop
    // matching in that case too.
    MSG_ID = static_cast<uint16_t>(MSG_ID + 1);
    if (buf == nullptr || len < kHeaderLen + 1 + 4) return 0;
    memset(buf, 0, kHeaderLen);
    buf[0] = static_cast<uint8_t>(MSG_ID >> 8);
    buf[1] = static_cast<uint8_t>(MSG_ID);
    buf[2] = static_cast<uint8_t>(op * 8 + 1);  // recursion desired
    buf[5] = 1;                                  // one question
    uint16_t at = kHeaderLen;
    const char *p = name != nullptr ? name : "";
    while (*p != '\0') {
        const char *end = p;
        while (*end != '\0' && *end != '.') ++end;
        const uint16_t n = static_cast<uint16_t>(end - p);
        if (n == 0) break;  // an empty part ends the name
        // Counts this part's length byte and text plus the closing zero, type and class, so the
        // writes after the loop need no check of their own.
        if (at + 1 + n + 1 + 4 > len) return 0;
        buf[at++] = static_cast<uint8_t>(n);
        memcpy(buf + at, p, n);
        at = static_cast<uint16_t>(at + n);
        p = *end == '.' ? end + 1 : end;
    }
    buf[at++] = 0;
    buf[at++] = 0;
    buf[at++] = TYPE_A;
    buf[at++] = 0;
    buf[at++] = CLASS_IN;
    return at;
}

// pos follows the compression pointers, while count covers only the bytes at the starting offset.
// A pointer takes two bytes there and ends the name, so count stops growing at the first jump
// although the text goes on.
int ParseName(const uint8_t *msg, uint32_t len, uint32_t at, char *buf, uint32_t size) {
    uint32_t pos = at;
    int count = 0;
    bool jumped = false;
    uint8_t hops = 0;
    uint32_t text = 0;  // the dotted text's length
    uint32_t fit = 0;   // of it, what buf holds
    for (;;) {
        if (pos >= len) return -1;
        const uint8_t b = msg[pos];
        if (b >= 0xC0) {
            // The hop limit ends pointers that lead back to each other; the limit on text bounds
            // the passes that read labels.
            if (pos + 1 >= len || ++hops > kMaxHops) return -1;
            if (!jumped) count += 2;
            jumped = true;
            // The low six bits and the next byte form an offset from the start of the message: C0
            // 0C gives 12, the first byte after the header.
            pos = static_cast<uint32_t>((b & 0x3F) << 8 | msg[pos + 1]);
            continue;
        }
        if (b >= 0x40) return -1;  // reserved label types
        if (b == 0) {
            if (!jumped) count += 1;
            break;
        }
        if (pos + 1 + b > len) return -1;
        text += b + 1u;
        if (text > kMaxNameText) return -1;
        // text grows even when a label is not copied, so after the first label that does not fit
        // no later one is stored. The strict comparison keeps a byte for the terminator.
        if (buf != nullptr && text < size) {
            memcpy(buf + fit, msg + pos + 1, b);
            buf[text - 1] = '.';
            fit = text;
        }
        if (!jumped) count += 1 + b;
        pos += 1u + b;
    }
    if (buf != nullptr && size > 0) {
        if (text == 0 && size > 1) buf[fit++] = '.';
        buf[fit] = '\0';
    }
    return count;
}

// Walks the questions, then the answers, by their encoded sizes and checks each fixed part against
// len before reading it. The address waits in ip until the walk is complete, so a malformed later
// record leaves pSip alone.
uint8_t parseMSG(dhdr *pdhdr, const uint8_t *pbuf, uint32_t len, uint8_t *pSip) {
    if (pbuf == nullptr || len < kHeaderLen || len > DNS_BUF_LEN) return 0;
    dhdr h;
    h.id = be16(pbuf);
    h.qr = pbuf[2] >> 7;
    h.opcode = (pbuf[2] >> 3) & 0x0F;
    h.aa = (pbuf[2] >> 2) & 1;
    h.tc = (pbuf[2] >> 1) & 1;
    h.rd = pbuf[2] & 1;
    h.ra = pbuf[3] >> 7;
    h.rcode = pbuf[3] & 0x0F;
    h.qdcount = be16(pbuf + 4);
    h.ancount = be16(pbuf + 6);
    h.nscount = be16(pbuf + 8);
    h.arcount = be16(pbuf + 10);
    // Copied out before the identifier and response code are checked, so the caller's header can
    // be filled although the result is 0.
    if (pdhdr != nullptr) *pdhdr = h;
    if (!ours(pbuf, len) || h.rcode != 0) return 0;

    uint32_t at = kHeaderLen;
    for (uint16_t q = 0; q < h.qdcount; ++q) {
        const int n = ParseName(pbuf, len, at, nullptr, 0);
        if (n < 0 || at + n + 4 > len) return 0;
        at += n + 4u;
    }
    uint8_t ip[4];
    bool have = false;
    for (uint16_t a = 0; a < h.ancount; ++a) {
        const int n = ParseName(pbuf, len, at, nullptr, 0);
        // Type 2, class 2, time to live 4 and data length 2 make the ten fixed bytes; the data
        // length therefore sits at offset 8.
        if (n < 0 || at + n + 10 > len) return 0;
        at += static_cast<uint32_t>(n);
        const uint16_t type = be16(pbuf + at);
        const uint16_t cls = be16(pbuf + at + 2);
        const uint16_t rdlength = be16(pbuf + at + 8);
        at += 10;
        if (at + rdlength > len) return 0;
        // Records of other types, such as aliases, are stepped over by their data length.
        if (type == TYPE_A && cls == CLASS_IN) {
            if (rdlength != 4) return 0;
            memcpy(ip, pbuf + at, 4);
            have = true;
        }
        at += rdlength;
    }
    if (have && pSip != nullptr) memcpy(pSip, ip, 4);
    return 1;
}

uint8_t DNS_Take_Answer(uint8_t sockid, uint32_t len) {
    uint32_t got = DNS_BUF_LEN;
    CH57xNET_SocketRecv(sockid, dns_buf, &got);
    Dbg_Println_Net("DNS ReceiveLen = %ld", static_cast<long>(len));
    memset(SocketRecvBuf, 0, len < RECE_BUF_LEN ? len : RECE_BUF_LEN);
    if (!ours(dns_buf, got)) {
        // Not the answer to this query: it is dropped and the wait goes on.
        ++DNS_Dropped;
        Dbg_Println_Net("DNS 应答丢弃");
        return 0;
    }
    dns_len = static_cast<uint16_t>(len > DNS_BUF_LEN ? DNS_BUF_LEN + 1 : len);
    server_info.dns_flg = 1;
    close_socket(&net_info.SocketId[NET_SOCK_DNS]);
    return 1;
}

uint8_t DnsQuery_Task(uint8_t *s, const char *name, uint8_t *pSip) {
    switch (server_info.dns_sta) {
    case DNS_OPEN_FIRST:
        server_info.dns_fail = 0;  // a new look-up
        open_socket(s, DNS_SERVER_IP);
        return 0;
    case DNS_OPEN_SECOND:
        open_socket(s, DNS_SERVER_IP2);
        return 0;
    case DNS_SEND: {
        uint32_t n = MakeDnsQueryMsg(0, name, dns_buf, DNS_BUF_LEN);
        const uint8_t st = n != 0 ? CH57xNET_SocketSend(*s, dns_buf, &n) : static_cast<uint8_t>(CH57xNET_ERR_ARG);
        if (st == CH57xNET_ERR_SUCCESS)
            Dbg_Println_Net("DNS等待接收");
        else
            Dbg_Println_Net("DNS发送失败");
        server_info.wait_cot = SysTick_10ms;
        server_info.dns_flg = 0;
        server_info.dns_sta = DNS_AWAIT;
        return 0;
    }
    case DNS_AWAIT:
        if (server_info.dns_flg) {
            Dbg_Println_Net("DNS 耗时：%d0ms", static_cast<int>(SysTick_10ms - server_info.wait_cot));
            const uint8_t ok = parseMSG(&dns_hdr, dns_buf, dns_len, pSip);
            close_socket(s);
            Dbg_Println_Net("释放DNS套接字");
            if (ok) return 1;
            failed();
        } else if (SysTick_10ms - server_info.wait_cot > kAnswerWait) {
            server_info.wait_cot = SysTick_10ms;
            failed();
        }
        return 0;
    case DNS_FAILED:
        free_buffer();
        close_socket(s);
        if (server_info.dns_fail == 1) {
            if (SysTick_10ms - dnschange_wait_tick1 > kSwitchPause) {
                Dbg_Println_Net("切换DNS域名解析服务器");
                dnschange_wait_tick1 = SysTick_10ms;
                server_info.dns_sta = DNS_OPEN_SECOND;
            }
        } else if (server_info.dns_fail >= 2) {
            *s = NET_NO_SOCKET;
            server_info.dns_fail = 0;
            return 2;
        }
        return 0;
    default:
        return 0;
    }
}

int is_valid_domain(const char *domain) {
    if (domain == nullptr) return 0;
    Dbg_Println_Net("is_valid_domain_0:%s", domain);
    if (strstr(domain, "..") != nullptr || strstr(domain, "--") != nullptr) {
        Dbg_Println_Net("is_valid_domain_1");
        return 0;
    }
    const size_t n = strlen(domain);
    int dots = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = domain[i];
        const bool first_or_last = i == 0 || i == n - 1;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == '-') {
            if (first_or_last) {
                Dbg_Println_Net("is_valid_domain_2");
                return 0;
            }
            continue;
        }
        if (c == '.') {
            if (first_or_last) {
                Dbg_Println_Net("is_valid_domain_4");
                return 0;
            }
            ++dots;
            continue;
        }
        Dbg_Println_Net("is_valid_domain_3:%c", c);
        return 0;
    }
    Dbg_Println_Net("is_valid_domain_5:%d", dots);
    return dots >= 2 ? 1 : 0;
}
