# fish completion for EnableFIPS(8): the options, the policy abbreviations
# (each followed by "=") and, after "abbreviation=", the values that policy
# allows, in the form the tool stores; after "--format=", the formats. The
# server list (upal=) takes free text and gets no completion. Only --format
# follows --status; after "--" every word is a policy argument.
# misc/fish/EnableFIPS_fish_completion_test.cpp drives it in a real fish and
# checks it against the tool's policy catalogue and --help text.

function __enablefips_policy_values --argument-names abbreviation
    switch $abbreviation
        case fm bd rwl sct efn epf emn ewn
            printf '%s\n' false true
        case ecc upsu upcu upvp upip upsp
            printf '%s\n' true false
        case rpc
            printf '%s\n' false Credentials Thumbprints CredentialsAndThumbprints All
        case rtp
            printf '%s\n' false TLS IPSec
    end
end

# True when the words before the one being completed hold word.
function __enablefips_given --argument-names word
    contains -- $word (commandline -opc)[2..-1]
end

# Options, unless "--" ended them; after --status, only --format.
function __enablefips_options
    not __enablefips_given --; and not __enablefips_given --status
end

# The policy arguments that complete the current word.
function __enablefips_arguments
    __enablefips_given --status; and return
    set -l token (commandline -ct)
    if string match -q -- '-*' $token
        __enablefips_options; and printf '%s\t%s\n' -- 'End the options'
    else if string match -q -- '*=*' $token
        set -l abbreviation (string split -m 1 = -- $token)[1]
        for value in (__enablefips_policy_values $abbreviation)
            echo $abbreviation=$value
        end
    else
        for abbreviation in fm bd rwl sct ecc rpc rtp efn epf emn ewn upsu upcu upvp upip upsp upal
            echo $abbreviation=
        end
    end
end

complete -c EnableFIPS -f -a '(__enablefips_arguments)'
complete -c EnableFIPS -n __enablefips_options -s h -l help -d 'Print the help and exit'
complete -c EnableFIPS -n __enablefips_options -l version -d 'Print the version and exit'
complete -c EnableFIPS -n __enablefips_options -l status -d 'Print whether FIPS mode is on and the policies'
complete -c EnableFIPS -n 'not __enablefips_given --' -l format -x -a 'text json' -d 'With --status: text or json'
complete -c EnableFIPS -n __enablefips_options -l dry-run -d 'Print the document a run would write'
complete -c EnableFIPS -n __enablefips_options -l check -d 'Exit 0 when the policy file holds that document'
complete -c EnableFIPS -n __enablefips_options -l diff -d 'Print how the policy file would change'
complete -c EnableFIPS -n __enablefips_options -s y -l yes -d 'Overwrite the policy file without asking'
complete -c EnableFIPS -n __enablefips_options -l no-restart -d 'Do not restart the VPN agent'
complete -c EnableFIPS -n __enablefips_options -l strict -d 'Fail on an argument that would be ignored'
