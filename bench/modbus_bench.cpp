// SPDX-License-Identifier: MIT
// rq207-gateway's cost, in one run and side by side (medians and p99 of
// single requests on loopback, against a private rq207sim):
//   direct      RQ207_DI on device 0, in process
//   raw tcp     a loopback TCP request/response of the Modbus sizes (12
//               bytes out, 10 back) against an echo in a process of its
//               own, as the gateway is: the baseline of the ratio; and
//               against an echo thread, which switches to and fro without
//               changing address space (on a kernel isolating page tables
//               without PCID that saves a TLB flush at every switch)
//   raw client  the same 12-byte read of discrete inputs 0-7 through the
//               gateway, from the raw TCP client: the gateway's own cost
//   libmodbus   modbus_read_input_bits(0, 8) through the gateway; libmodbus
//               adds its receive path (a select and a recv for each of the
//               reply's three parts, where the raw client makes one recv)
//   pymodbus    the same read from Debian's pymodbus (/usr/bin/python3)
// then the requests per second of 4 libmodbus clients at once, and the CPU
// an idle gateway with 4 idle clients takes over 10 s.
//   modbus_bench [REQUESTS [GATEWAY]]
// REQUESTS defaults to 20000; GATEWAY, the rq207-gateway program to time,
// to the one built beside the benchmark (another build's, to compare two).
#include <RQ207.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(2);
  }
}

struct Figures {
  double median = 0, p99 = 0;
};

Figures Summarise(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// Samples of one measurement, gathered over several rounds.
using Samples = std::vector<double>;

template <typename Call>
void Time(int count, Samples& micros, Call call) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    call();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

pid_t Spawn(std::vector<std::string> args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = -1;
  Check(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool Ping() {
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn({RQ207SIM_PATH, "ping"}, quiet);
  close(quiet);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The gateway on port 0; returns its pid and the port it printed.
std::pair<pid_t, int> StartGateway(const std::string& program) {
  int pipeFds[2];
  Check(pipe(pipeFds) == 0, "pipe");
  const pid_t pid =
      Spawn({program, "--modbus", "127.0.0.1:0", "--assume-outputs", "0"}, pipeFds[1]);
  close(pipeFds[1]);
  std::string line;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipeFds[0]);
  const auto colon = line.find("127.0.0.1:");
  Check(colon != std::string::npos, "gateway start");
  return {pid, std::atoi(line.c_str() + colon + 10)};
}

modbus_t* Connect(int port) {
  modbus_t* context = modbus_new_tcp("127.0.0.1", port);
  Check(context && modbus_connect(context) == 0, "modbus_connect");
  modbus_set_slave(context, 1);
  return context;
}

// A read of discrete inputs 0-7 of unit 1 (12 bytes) and the size of its
// reply (10 bytes), for the raw TCP client.
constexpr unsigned char kReadInputsRequest[12] = {0, 1, 0, 0, 0, 6, 1, 2, 0, 0, 0, 8};
constexpr std::size_t kReadInputsReplySize = 10;

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  Check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// The raw TCP client: one send of the request, one recv of the whole reply.
void RawRoundTrip(int fd) {
  unsigned char reply[kReadInputsReplySize];
  Check(send(fd, kReadInputsRequest, sizeof kReadInputsRequest, 0) == sizeof kReadInputsRequest,
        "send");
  Check(recv(fd, reply, sizeof reply, MSG_WAITALL) == sizeof reply, "recv");
  // A gateway's answer must be the read's, not an exception of the same size.
  Check(reply[7] == kReadInputsRequest[7] && reply[8] == 1, "reply");
}

// A loopback echo that answers each 12 bytes with 10 (a read's reply begins
// as its request does), in a thread of this process or in a child process.
class Echo {
 public:
  enum class Where { kThread, kProcess };

  explicit Echo(Where where) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    Check(bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
              listen(listener_, 1) == 0,
          "listen");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (where == Where::kThread) {
      thread_ = std::thread([this] { Serve(listener_); });
      return;
    }
    child_ = fork();
    Check(child_ >= 0, "fork");
    if (child_ == 0) {
      Serve(listener_);
      _exit(0);
    }
  }
  // Ends when the client has closed its connection.
  ~Echo() {
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) waitpid(child_, nullptr, 0);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  static void Serve(int listener) {
    const int fd = accept(listener, nullptr, nullptr);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    unsigned char buffer[sizeof kReadInputsRequest] = {};
    while (recv(fd, buffer, sizeof buffer, MSG_WAITALL) == sizeof buffer) {
      buffer[8] = 1;  // the byte count, as in the gateway's reply
      send(fd, buffer, kReadInputsReplySize, MSG_NOSIGNAL);
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  pid_t child_ = -1;
};

Samples PyModbus(int port, int count) {
  const std::string script =
      "import sys, time\n"
      "from pymodbus.client import ModbusTcpClient\n"
      "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), retries=0)\n"
      "c.connect()\n"
      "for _ in range(int(sys.argv[2])):\n"
      "    s = time.perf_counter(); r = c.read_discrete_inputs(0, 8, slave=1)\n"
      "    assert not r.isError(); print((time.perf_counter() - s) * 1e6)\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + std::to_string(port) +
                              " " + std::to_string(count);
  FILE* output = popen(command.c_str(), "r");
  Check(output != nullptr, "python3");
  std::vector<double> micros;
  double value = 0;
  while (std::fscanf(output, "%lf", &value) == 1) micros.push_back(value);
  Check(pclose(output) == 0 && !micros.empty(), "pymodbus run");
  return micros;
}

// The time the process's threads have run, from each thread's schedstat
// (nanoseconds; /proc/PID/stat counts in clock ticks of 10 ms, and one
// tick in 10 s is already 0.1 %).
double CpuSeconds(pid_t pid) {
  long long nanoseconds = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long onCpu = 0;
    if (schedstat >> onCpu) nanoseconds += onCpu;
  }
  return double(nanoseconds) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  rq207::testing::ScopedRuntimeDir runtime(rq207::testing::DeviceDirectory::kLeaveMissing,
                                           "rq207-mbench");
  const pid_t simulator = Spawn({RQ207SIM_PATH});
  for (int i = 0; i < 200 && !Ping(); ++i) usleep(10000);
  Check(Ping(), "rq207sim ping");

  const auto [gateway, port] = StartGateway(argc > 2 ? argv[2] : RQ207_GATEWAY_PATH);

  // The in-process measurements take turns in rounds, so that each sees
  // the same load from the rest of a shared machine.
  HANDLE card = RQ207_OpenDevice(0);
  Check(card != INVALID_HANDLE_VALUE, "RQ207_OpenDevice");
  Samples direct, raw, rawThread, viaRawClient, viaLibmodbus;
  {
    Echo echo(Echo::Where::kProcess), echoThread(Echo::Where::kThread);
    const int echoFd = ConnectLoopback(echo.Port());
    const int echoThreadFd = ConnectLoopback(echoThread.Port());
    const int gatewayFd = ConnectLoopback(port);
    modbus_t* client = Connect(port);
    std::uint8_t bits[8];
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
      const int share = count / rounds;
      Time(share, direct, [&] { (void)RQ207_DI(card, 0); });
      Time(share, raw, [&] { RawRoundTrip(echoFd); });
      Time(share, rawThread, [&] { RawRoundTrip(echoThreadFd); });
      Time(share, viaRawClient, [&] { RawRoundTrip(gatewayFd); });
      Time(share, viaLibmodbus,
           [&] { Check(modbus_read_input_bits(client, 0, 8, bits) == 8, "read"); });
    }
    modbus_close(client);
    modbus_free(client);
    close(gatewayFd);
    close(echoFd);
    close(echoThreadFd);
  }
  RQ207_CloseDevice(card);
  const Samples viaPymodbus = PyModbus(port, std::min(count, 5000));

  // Four clients at once for 3 s.
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, port = port] {
      modbus_t* context = Connect(port);
      std::uint8_t local[8];
      while (!stop) {
        Check(modbus_read_input_bits(context, 0, 8, local) == 8, "read");
        ++done;
      }
      modbus_close(context);
      modbus_free(context);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& thread : clients) thread.join();
  const double perSecond = double(done) / 3.0;

  // Idle: four connected clients that send nothing, for 10 s.
  std::vector<modbus_t*> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(Connect(port));
  // Counted from when the busy clients' threads have ended and the idle
  // ones' have started.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = CpuSeconds(gateway);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idleShare = (CpuSeconds(gateway) - before) / 10.0 * 100.0;
  for (auto* context : idle) {
    modbus_close(context);
    modbus_free(context);
  }
  Stop(gateway);
  Stop(simulator);

  std::printf("%-34s %10s %10s\n", "request (us)", "median", "p99");
  const auto row = [](const char* what, Samples samples) {
    const Figures figures = Summarise(std::move(samples));
    std::printf("%-34s %10.1f %10.1f\n", what, figures.median, figures.p99);
    return figures.median;
  };
  const double directMedian = row("direct RQ207_DI", std::move(direct));
  const double baseline = directMedian + row("raw TCP 12/10 bytes, echo process", std::move(raw));
  const double threadBaseline =
      directMedian + row("raw TCP 12/10 bytes, echo thread", std::move(rawThread));
  const double gatewayRaw = row("gateway, raw TCP client", std::move(viaRawClient));
  const double gatewayLibmodbus = row("gateway, libmodbus client", std::move(viaLibmodbus));
  row("gateway, pymodbus client", viaPymodbus);
  std::printf(
      "gateway median / (raw TCP + direct): %.2f raw TCP client (goal <= 1.3), %.2f libmodbus\n",
      gatewayRaw / baseline, gatewayLibmodbus / baseline);
  std::printf("  with the echo thread's round trip: %.2f raw TCP client, %.2f libmodbus\n",
              gatewayRaw / threadBaseline, gatewayLibmodbus / threadBaseline);
  std::printf("4 libmodbus clients: %.0f requests/s (goal >= 10000)\n", perSecond);
  std::printf("idle gateway, 4 idle clients, 10 s: %.4f %% of a core (goal < 0.1 %%)\n", idleShare);
  return 0;
}
