#!/usr/bin/perl
# Peer: Perl's Net::Telnet reading the blast host's lines with getline until the host closes.
# Usage: net_telnet.pl PORT. Prints "lines=N".
use strict;
use warnings;
use Net::Telnet ();

my $port = shift or die "usage: net_telnet.pl PORT\n";
my $telnet = Net::Telnet->new(Host => '127.0.0.1', Port => $port, Timeout => 120,
                              Errmode => 'return');
die "connect failed\n" unless $telnet;
my $lines = 0;
while (defined(my $line = $telnet->getline)) {
    $lines++;
}
$telnet->close;
print "lines=$lines\n";
