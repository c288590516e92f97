#!/usr/bin/perl
# Peer: Perl's Net::Telnet in conversation: waits for the host's prompt, then takes turns of
# cmd(), which sends a line and returns the answer once the prompt is back. Each turn is timed
# around cmd().
# Usage: net_telnet_turns.pl PORT TURNS PROMPT [SEND [EXPECT]]. PROMPT is the prompt's text;
# SEND and EXPECT are formats whose %d stands for the turn's number (default "echo turn %d" and
# "turn %d"): each answer must hold EXPECT. One turn before the timed ones is not counted.
# Prints "turns=N median_us=M p90_us=P min_us=A max_us=B first_us=F".
use strict;
use warnings;
use Net::Telnet ();
use POSIX qw(ceil);
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);

my ($port, $turns, $prompt, $send, $expect) = @ARGV;
die "usage: net_telnet_turns.pl PORT TURNS PROMPT [SEND [EXPECT]]\n" unless defined $prompt;
$send = 'echo turn %d' unless defined $send;
$expect = 'turn %d' unless defined $expect;

my $telnet = Net::Telnet->new(Host => '127.0.0.1', Port => $port, Timeout => 30,
                              Prompt => '/' . quotemeta($prompt) . '$/', Errmode => 'return');
die "connect failed\n" unless $telnet;
defined $telnet->waitfor($telnet->prompt) or die "no first prompt: " . $telnet->errmsg . "\n";
my @micros;
for my $turn (0 .. $turns) {
    (my $line = $send) =~ s/%d/$turn/g;
    (my $wanted = $expect) =~ s/%d/$turn/g;
    my $start = clock_gettime(CLOCK_MONOTONIC);
    my @answer = $telnet->cmd($line);
    my $elapsed = (clock_gettime(CLOCK_MONOTONIC) - $start) * 1e6;
    die "turn $turn: " . ($telnet->errmsg || "no answer") . "\n" if $telnet->timed_out || $telnet->eof;
    die "turn $turn: the answer does not hold '$wanted'\n" unless grep { index($_, $wanted) >= 0 } @answer;
    push @micros, $elapsed;
}
$telnet->close;
my $first = shift @micros;
my @sorted = sort { $a <=> $b } @micros;
my $n = @sorted;
my $median = $n % 2 ? $sorted[$n / 2] : ($sorted[$n / 2 - 1] + $sorted[$n / 2]) / 2;
my $p90 = $sorted[ceil($n * 0.9) - 1];
printf "turns=%d median_us=%.1f p90_us=%.1f min_us=%.1f max_us=%.1f first_us=%.1f\n",
    $n, $median, $p90, $sorted[0], $sorted[-1], $first;
