#!/usr/bin/env python3
"""End-to-end run of TavixServer.exe under Wine.

Starts the program in a fresh folder with vexlo.dll beside it (code page 936),
drives it with tavix-phone over loopback, and inspects its window with the
probe helper. The browser controller's address is read from the window; its
QR code is read back from the screen with zbarimg (when installed) and the
page is fetched over loopback with and without the token. Every wait is bounded. Exit 0 on success, 77 to skip (no X
display), 1 on the first failed check.
"""
import argparse
import getpass
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import time

STAMP = re.compile(r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ')
IDC_LOG_VIEW, IDC_HOST_TEXT, IDC_STATUS_TEXT, IDC_DETAIL_LOG = 1000, 1001, 1002, 1004
PHONE_NAME = 'Tavix E2E'
IDC_WEB_STATUS, IDC_WEB_QR, IDC_WEB_ADDRESS = 1005, 1006, 1007
IDC_ACCESS_TEXT, IDC_WEB_NEW_KEY, IDC_APPROVE_REMEMBER, IDCANCEL, IDYES = 1008, 1009, 1011, 2, 6
APPROVAL_TITLE = 'TavixServer 手机请求'
WEB_OFFERED, WEB_NOT_STARTED = '用手机扫码, 或在浏览器中打开:', '网页控制器未启动'
PAGE_ADDRESS = re.compile(r'^http://(\d+\.\d+\.\d+\.\d+):(\d+)/\?t=([0-9a-f]{32})$')


class Failure(Exception):
    pass


class Run:
    def __init__(self, args):
        self.args = args
        # The program runs with code page 936. The probe gets a locale that
        # exists on the host, so that Wine hands it non-ASCII arguments intact.
        self.env = dict(os.environ, LC_ALL='zh_CN.UTF-8', WINEDEBUG='-all')
        self.probe_env = dict(os.environ, LC_ALL='C.UTF-8', WINEDEBUG='-all')
        self.phone = [args.phone] if os.access(args.phone, os.X_OK) else [args.wine_run, args.phone_exe]
        self.procs = []
        self.last_address = None  # the page address seen at the last start (the key is kept)

    # --- helpers -----------------------------------------------------------
    def probe(self, *argv, timeout=30):
        return subprocess.run([self.args.wine_run, self.args.probe, *[str(a) for a in argv]], env=self.probe_env,
                              timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def text(self, control):
        # The probe is a program of its own under Wine, reading another
        # process's window: on a loaded machine one read now and then finds
        # nothing (seen once in a CI run, right after a dialog closed). A
        # control that is really gone stays gone through every try.
        for attempt in range(5):
            r = self.probe('text', control)
            if r.returncode == 0:
                return r.stdout.decode('utf-8').rstrip('\n')
            time.sleep(0.2 * (attempt + 1))
        raise Failure('cannot read control %d' % control)

    def log_lines(self):
        return [l for l in self.text(IDC_LOG_VIEW).replace('\r\n', '\n').replace('\r', '\n').split('\n') if l]

    def wait_for(self, what, check, timeout=30.0):
        deadline = time.time() + timeout
        while True:
            value = check()
            if value:
                return value
            if time.time() > deadline:
                raise Failure('timed out waiting for ' + what)
            time.sleep(0.2)

    def wait_log(self, fragment, timeout=30.0):
        return self.wait_for('log line %r' % fragment,
                             lambda: [l for l in self.log_lines() if fragment in l], timeout)

    def http_get(self, port, target):
        """GET over loopback only: (status, body)."""
        conn = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
        try:
            conn.request('GET', target)
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            conn.close()

    def listening(self, ports):
        """Whether one of the ports takes a TCP connection on loopback (closed at once, no request)."""
        for port in ports:
            try:
                socket.create_connection(('127.0.0.1', port), timeout=2).close()
                return True
            except OSError:
                pass
        return False

    def scan_window_code(self):
        """The QR code as the window shows it, read by zbarimg: its text, or None without zbarimg."""
        if not shutil.which('zbarimg'):
            return None
        shot = self.probe('pixels', IDC_WEB_QR)
        if shot.returncode != 0 or not shot.stdout.startswith(b'P5'):
            raise Failure('cannot read the QR code\'s pixels')
        picture = os.path.join(self.args.work, 'window-qr.pgm')
        with open(picture, 'wb') as f:
            f.write(shot.stdout)
        r = subprocess.run(['zbarimg', '--raw', '-q', picture], timeout=30, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        return r.stdout.decode('utf-8', 'replace').strip()

    def web_checks(self):
        """The page address in the window, its QR code, and the page behind it. Returns the port."""
        address = self.wait_for('the page address in the window',
                                lambda: self.text(IDC_WEB_ADDRESS).replace('\r', '').replace('\n', ''))
        m = PAGE_ADDRESS.match(address)
        self.expect(m is not None, 'the window shows the page address: ' + address)
        port, token = int(m.group(2)), m.group(3)
        self.expect(6420 <= port <= 6424, 'the page is offered on a port of 6420..6424')
        self.expect(self.text(IDC_WEB_STATUS) == WEB_OFFERED, 'the panel says how to open the page')
        line = self.wait_log('开启服务:HTTP(%d)' % port)[0]
        self.expect('http://%s:%d/' % (m.group(1), port) in line, 'the log names the page address')
        self.expect(not any(token in l for l in self.log_lines()), 'no log line shows the token')
        scanned = self.scan_window_code()
        if scanned is None:
            print('note: zbarimg missing, the QR code in the window was not scanned')
        else:
            self.expect(scanned == address, 'the QR code in the window scans to the address')
        status, body = self.http_get(port, '/?t=' + token)
        self.expect(status == 200 and b'<html' in body.lower(), 'the page answers with the token (200)')
        for target in ('/', '/?t=' + '0' * 32):
            status, _ = self.http_get(port, target)
            self.expect(status == 403, 'the page is refused without the right token (%s: 403)' % target)
        if self.last_address is not None:
            self.expect(address == self.last_address, 'the same address (and QR code) as at the last start')
        self.last_address = address
        return port

    def new_key_checks(self, port):
        """The window's new-key button, answered Yes: the old address stops at once, the window shows the new one."""
        old = self.last_address
        self.expect(self.probe('post-click', IDC_WEB_NEW_KEY).returncode == 0, 'the new-key button is there')
        self.wait_for('the question before a new key', lambda: self.probe('box', 'TavixServer', 100).returncode == 0)
        self.expect(self.probe('box-click', 'TavixServer', IDYES).returncode == 0, 'the question is answered Yes')
        address = self.wait_for('the new address in the window', lambda: (
            lambda a: a if a != old and PAGE_ADDRESS.match(a) else None)(
                self.text(IDC_WEB_ADDRESS).replace('\r', '').replace('\n', '')))
        token = PAGE_ADDRESS.match(address).group(3)
        self.expect(self.http_get(port, '/?t=' + PAGE_ADDRESS.match(old).group(3))[0] == 403, 'the old key is refused at once')
        self.expect(self.http_get(port, '/?t=' + token)[0] == 200, 'the new key opens the page')
        self.expect(not any(token in l for l in self.log_lines()), 'no log line shows the new key')
        scanned = self.scan_window_code()
        if scanned is not None:
            self.expect(scanned == address, 'the QR code in the window scans to the new address')
        self.last_address = address

    def start_server(self, folder, *argv, env=None):
        p = subprocess.Popen([self.args.wine_run, 'TavixServer.exe', *argv], cwd=folder, env=env or self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def run_phone(self, *argv, timeout=20):
        return subprocess.run([*self.phone, *argv], timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env)

    def fresh_folder(self, name, with_library):
        folder = os.path.join(self.args.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(self.args.server, os.path.join(folder, 'TavixServer.exe'))
        if with_library:
            shutil.copy(self.args.library, os.path.join(folder, 'vexlo.dll'))
        return folder

    def expect(self, condition, message):
        if not condition:
            raise Failure(message)
        print('ok:', message)

    def cleanup(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)

    # --- scenarios ---------------------------------------------------------
    def main_scenario(self):
        folder = self.fresh_folder('main', with_library=True)
        server = self.start_server(folder)
        self.expect(self.probe('find', 60000, timeout=90).returncode == 0, 'the main window appears')

        user = getpass.getuser()
        self.expect(self.text(IDC_HOST_TEXT) == '主机名称: ' + user + '的电脑', 'host line names the user')
        self.expect(self.text(IDC_STATUS_TEXT) == '当前状态: 未连接', 'status line: not connected')
        self.expect(self.text(IDC_ACCESS_TEXT) == '访问策略: lan(只接受局域网)', 'the window names the default policy')

        tcp_line = self.wait_log('开启服务:TCP(')[0]
        udp_line = self.wait_log('开启服务:UDP(')[0]
        lines = self.log_lines()
        self.expect(all(STAMP.match(l) for l in lines), 'every log line has its stamp')
        texts = [STAMP.sub('', l) for l in lines]
        self.expect(texts[:2] == ['安装驱动中,请稍候...', '安装失败!'],
                    'driver step: installing, then failed without installer files')
        tcp_port = int(re.search(r'TCP\((\d+)\)', tcp_line).group(1))
        udp_port = int(re.search(r'UDP\((\d+)\)', udp_line).group(1))
        self.expect(tcp_port > 0 and udp_port > 0, 'both ports are open')
        web_port = self.web_checks()
        self.new_key_checks(web_port)

        found = self.run_phone('discover', '--name', PHONE_NAME)
        out = found.stdout.decode('utf-8', 'replace')
        m = re.search(r'tcp (\d+)\s+udp (\d+)\s+name "([^"]*)"', out)
        self.expect(found.returncode == 0 and m, 'discovery answers: ' + out.strip())
        self.expect((int(m.group(1)), int(m.group(2))) == (tcp_port, udp_port), 'discovery announces the logged ports')
        self.expect(m.group(3) == user, 'discovery announces the user name')

        phone = socket.create_connection(('127.0.0.1', tcp_port), timeout=10)
        self.wait_for('the status line to name the phone',
                      lambda: self.text(IDC_STATUS_TEXT) == '当前状态: 已连接到' + PHONE_NAME)
        print('ok: status line names the connected phone')

        # Controller lines follow the detailed-log button.
        def pad(index, value):
            r = self.run_phone('--udp', '--udp-port', str(udp_port), 'pad', str(index), str(value))
            if r.returncode != 0:
                raise Failure('tavix-phone pad failed: ' + r.stderr.decode('utf-8', 'replace'))
        self.expect(self.text(IDC_DETAIL_LOG) == '隐藏详细日志', 'button offers to hide the detailed log')
        pad(1, 1)
        self.wait_log('按键:1,键值:1')
        print('ok: controller line logged while the detailed log is on')
        self.probe('click', IDC_DETAIL_LOG)
        self.expect(self.text(IDC_DETAIL_LOG) == '显示详细日志', 'button now offers to show it')
        pad(2, 1)
        pad(1, 0)  # a marker that stays silent too
        time.sleep(1.5)
        self.expect(not any('按键:2,键值:1' in l for l in self.log_lines()), 'no controller line while hidden')
        self.probe('click', IDC_DETAIL_LOG)
        self.expect(self.text(IDC_DETAIL_LOG) == '隐藏详细日志', 'second click restores the button')
        pad(3, 1)
        self.wait_log('按键:3,键值:1')
        print('ok: controller lines are back')

        # A second copy says so and leaves the first alone.
        second = subprocess.Popen([self.args.wine_run, 'TavixServer.exe'], cwd=folder, env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(second)
        box = self.probe('box', 'TavixServer', 30000, timeout=60)
        self.expect(box.returncode == 0 and '程序已运行!' in box.stdout.decode('utf-8'), 'second copy: 程序已运行!')
        self.probe('box-ok', 'TavixServer')
        second.wait(timeout=30)
        self.expect(server.poll() is None and self.probe('find', 0).returncode == 0, 'first copy still runs')
        self.expect(self.text(IDC_STATUS_TEXT) == '当前状态: 已连接到' + PHONE_NAME, 'its status is unchanged')

        # The system menu's About entry.
        self.probe('syscommand', 16)
        about = self.probe('box', '关于 TavixServer', 15000, timeout=30)
        self.expect(about.returncode == 0 and 'TavixServer，1.0 版' in about.stdout.decode('utf-8'), 'About box opens')
        self.probe('box-ok', '关于 TavixServer')
        self.wait_for('the About box to close',
                      lambda: self.probe('box', '关于 TavixServer', 0).returncode != 0, timeout=15)

        # Closing the window: the phone's connection first, then the library, then the end.
        self.probe('close')
        phone.settimeout(15)
        try:
            data = phone.recv(16)
        except OSError:
            data = b''
        self.expect(data == b'', 'the phone sees its connection closed')
        phone.close()
        server.wait(timeout=30)
        self.expect(True, 'the program ended')
        log = open(os.path.join(folder, 'qzvlog.log'), 'rb').read().decode('gbk', 'replace')
        self.expect('start QZV' in log and 'MakeMSG' in log, 'qzvlog.log holds the library lines')
        refused = self.run_phone('--port', str(tcp_port), '--timeout', '2000', 'pad', '1', '1')
        self.expect(refused.returncode in (3, 4), 'nothing listens on the old port')
        try:
            socket.create_connection(('127.0.0.1', web_port), timeout=5).close()
            page_closed = False
        except OSError:
            page_closed = True
        self.expect(page_closed, 'nothing listens on the page\'s port')

    def trust_file(self):
        """Where the program keeps remembered phones: %APPDATA% of the Wine prefix that wine-run uses."""
        with open(self.args.server, 'rb') as f:
            head = f.read(4096)
        machine = int.from_bytes(head[int.from_bytes(head[0x3c:0x40], 'little') + 4:][:2], 'little')
        prefix = os.environ.get('WINEPREFIX') or os.path.expanduser(
            '~/.wine-tavix32' if machine == 0x14c else '~/.wine-tavix64')
        return os.path.join(prefix, 'drive_c', 'users', getpass.getuser(), 'AppData', 'Roaming', 'Tavix',
                            'trusted-phones.txt')

    def paired_scenario(self):
        """--access paired: an unknown phone waits while the dialog asks; refuse, no answer, allow and remember."""
        name = 'Tavix Paired %d' % os.getpid()  # a name of this run's own: no earlier run remembered it
        trust = self.trust_file()
        folder = self.fresh_folder('paired', with_library=True)
        # The same phone is refused and asked again at once: no refusal memory here.
        self.start_server(folder, '--access', 'paired',
                          env=dict(self.env, TAVIX_APPROVAL_TIMEOUT_MS='4000', TAVIX_REFUSAL_MEMORY_MS='0'))
        self.expect(self.probe('find', 60000, timeout=90).returncode == 0, 'paired: the main window appears')
        # Another start: the key made by the button is kept.
        address = self.wait_for('the page address in the window',
                                lambda: self.text(IDC_WEB_ADDRESS).replace('\r', '').replace('\n', ''))
        self.expect(address == self.last_address, 'after a restart the window shows the same address')
        self.expect(self.text(IDC_ACCESS_TEXT) == '访问策略: paired(只接受已允许的手机)', 'the window names the policy')
        tcp_port = int(re.search(r'TCP\((\d+)\)', self.wait_log('开启服务:TCP(')[0]).group(1))
        self.wait_log('已允许的手机记在%APPDATA%\\Tavix\\trusted-phones.txt')
        found = self.run_phone('discover', '--name', name)
        self.expect(found.returncode == 0, 'paired: discovery still answers an unknown phone')
        question = '手机“%s”(127.0.0.1)请求控制这台电脑, 允许吗?' % name

        def ask():
            phone = socket.create_connection(('127.0.0.1', tcp_port), timeout=15)
            box = self.probe('box', APPROVAL_TITLE, 15000, timeout=30)
            texts = box.stdout.decode('utf-8').split('\n')
            self.expect(box.returncode == 0 and question in texts, 'the dialog asks: ' + question)
            return phone

        def closed(phone):
            try:
                return phone.recv(1) == b''
            except ConnectionResetError:
                return True
            finally:
                phone.close()

        def box_gone():
            return self.probe('box', APPROVAL_TITLE, 0).returncode != 0

        phone = ask()
        self.probe('box-click', APPROVAL_TITLE, IDCANCEL)
        self.expect(closed(phone), '拒绝: the phone\'s connection is closed')
        self.expect(self.text(IDC_STATUS_TEXT) == '当前状态: 未连接', '拒绝: the phone is not connected')
        self.wait_log('未获允许')

        phone = ask()
        started = time.time()
        self.expect(closed(phone), 'no answer: the phone\'s connection is closed')
        self.expect(time.time() - started >= 3.0, 'no answer: refused when the limit ran out, not before')
        self.wait_for('the unanswered dialog to close', box_gone, 15)

        phone = ask()
        self.probe('box-click', APPROVAL_TITLE, IDC_APPROVE_REMEMBER)
        self.probe('box-ok', APPROVAL_TITLE)
        self.wait_for('the status line to name the approved phone',
                      lambda: self.text(IDC_STATUS_TEXT) == '当前状态: 已连接到' + name)
        self.wait_log('已允许并记住手机')
        with open(trust, encoding='latin-1') as f:
            self.expect(('127.0.0.1 ' + name.replace(' ', '%20')) in f.read(), 'the phone is in ' + trust)
        phone.close()
        self.wait_for('the status line after the phone left', lambda: self.text(IDC_STATUS_TEXT) == '当前状态: 未连接')

        phone = socket.create_connection(('127.0.0.1', tcp_port), timeout=15)
        self.wait_for('the remembered phone to be served without a question',
                      lambda: self.text(IDC_STATUS_TEXT) == '当前状态: 已连接到' + name)
        self.expect(box_gone(), 'a remembered phone is not asked about')
        phone.close()
        self.probe('close')
        self.expect(self.probe('gone', 30000, timeout=60).returncode == 0, 'paired: the window closes')
        try:
            os.remove(trust)
        except OSError:
            pass

    def missing_library_scenario(self):
        folder = self.fresh_folder('nolib', with_library=False)
        server = self.start_server(folder)
        box = self.probe('box', 'TavixServer', 60000, timeout=90)
        self.expect(box.returncode == 0 and '加载Vexlo失败!' in box.stdout.decode('utf-8'), '加载Vexlo失败! shown')
        texts = [STAMP.sub('', l) for l in self.log_lines()]
        self.expect(texts == ['安装驱动中,请稍候...', '安装失败!'], 'driver step ran first, no service line')
        self.expect(self.text(IDC_WEB_STATUS) == WEB_NOT_STARTED and self.text(IDC_WEB_ADDRESS) == '',
                    'the panel says the page is not offered')
        self.probe('box-ok', 'TavixServer')
        server.wait(timeout=30)
        self.expect(True, 'the program ended after OK')
        silent = self.run_phone('discover', '--timeout', '1000')
        self.expect(silent.returncode == 4, 'no discovery answer: the service never started')

    def desktop_screenshot(self):
        """The window with its title bar, in a Wine virtual desktop, a phone connected."""
        folder = self.fresh_folder('desktop', with_library=True)
        desktop = '/desktop=TavixShot,1000x520'
        p = subprocess.Popen([self.args.wine_run, 'explorer', desktop, 'TavixServer.exe'],
                             cwd=folder, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        try:
            found = self.wait_for('the server in the virtual desktop to answer discovery', lambda: re.search(
                r'tcp (\d+)\s+udp (\d+)', self.run_phone('discover', '--name', 'Pixel 7').stdout.decode()), 60)
            phone = socket.create_connection(('127.0.0.1', int(found.group(1))), timeout=10)
            self.run_phone('--udp', '--udp-port', found.group(2), 'pad', '5', '4')
            time.sleep(2)
            full = os.path.join(self.args.work, 'desktop.png')
            self.wait_for('the page endpoint in the virtual desktop',
                          lambda: self.listening(range(6420, 6425)), 30)
            time.sleep(1)
            subprocess.run(['import', '-window', 'root', '-crop', '1000x520+0+0', full], timeout=30, check=True)
            # The dialog sits at the desktop's top left corner; keep just the
            # window: a frame in the desktop's colour, then trimmed away with
            # all the desktop around the window.
            background = subprocess.run(['convert', full, '-format', '%[pixel:p{999,519}]', 'info:'], timeout=30,
                                        check=True, stdout=subprocess.PIPE).stdout.decode().strip()
            subprocess.run(['convert', full, '-bordercolor', background, '-border', '1', '-trim', '+repage',
                            self.args.screenshot], timeout=30, check=True)
            phone.close()
            print('ok: screenshot saved to', self.args.screenshot)
        finally:
            # The probe joins the same desktop to find and close the window there.
            subprocess.run([self.args.wine_run, 'explorer', desktop, self.args.probe, 'close'],
                           env=self.probe_env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            p.wait(timeout=30)


def main():
    ap = argparse.ArgumentParser()
    for name in ('server', 'library', 'probe', 'phone', 'phone-exe', 'wine-run', 'work'):
        ap.add_argument('--' + name, required=True)
    ap.add_argument('--screenshot', help='also save a PNG of the window in a virtual desktop')
    args = ap.parse_args()
    if not os.environ.get('DISPLAY'):
        print('skipped: no X display (DISPLAY unset)')
        return 77
    os.makedirs(args.work, exist_ok=True)
    run = Run(args)
    # wine-run answers 77 where this machine cannot run the build's programs
    # (a 32-bit build on a kernel without IA-32 emulation).
    if run.probe('list', timeout=120).returncode == 77:
        print('skipped: Wine cannot run this build here')
        return 77
    try:
        run.main_scenario()
        run.paired_scenario()
        run.missing_library_scenario()
        if args.screenshot:
            run.desktop_screenshot()
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print('FAILED:', e)
        return 1
    finally:
        run.cleanup()
    print('e2e: all checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
