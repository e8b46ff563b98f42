#!/usr/bin/perl
# A SOCKS 4A proxy for tests: resolves the host name the client sends and relays the
# connection; only loopback destinations are served.
#   socks4a_server.pl PORT
use strict;
use warnings;
use IO::Socket::INET;
use IO::Select;
use IO::Socket::Socks qw(:constants);

my $port = shift or die "usage: $0 PORT\n";
my $server = IO::Socket::Socks->new(
    ProxyAddr => '127.0.0.1', ProxyPort => $port, Listen => 5,
    SocksVersion => 4, SocksResolve => 1, ReuseAddr => 1,
) or die "listen: $IO::Socket::Socks::SOCKS_ERROR\n";
$SIG{CHLD} = 'IGNORE';

while (1) {
    my $client = $server->accept() or next;
    my $pid = fork();
    next if !defined $pid;
    if ($pid) { close $client; next; }
    my ($cmd, $host, $dport) = @{ $client->command() };
    my $ip = $host =~ /^localhost$/i ? '127.0.0.1' : $host;
    my $remote = ($cmd == CMD_CONNECT && $ip =~ /^127\./)
        ? IO::Socket::INET->new(PeerAddr => $ip, PeerPort => $dport) : undef;
    if (!$remote) {
        $client->command_reply(REQUEST_FAILED, '0.0.0.0', 0);
        exit 0;
    }
    $client->command_reply(REQUEST_GRANTED, $remote->sockhost, $remote->sockport);
    my $sel = IO::Select->new($client, $remote);
    while (1) {
        for my $fh ($sel->can_read()) {
            my $n = sysread($fh, my $buf, 65536);
            exit 0 if !$n;
            my $to = $fh == $client ? $remote : $client;
            syswrite($to, $buf) or exit 0;
        }
    }
}
