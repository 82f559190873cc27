# bash completion for tarvo                                 -*- shell-script -*-
#
# Completes tarvo's options while options may still come, a file name after
# an option whose value is a file, and otherwise JPEG files (.jpg or .jpeg in
# any case) and directories. Options end at "--" or at the first argument
# that does not begin with "-"; after that only files are offered.
#
# Works with the bash-completion package (which loads it on demand from
# share/bash-completion/completions) and without it, when sourced directly.

_tarvo()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # Keeps "-ta+1:30" and "-da2006:08:12-2005:01:01" one word.
        _get_comp_words_by_ref -n : cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
    fi

    # Every option of "tarvo -h", and the long forms of -h and -V. Options
    # with a value in the next argument are listed again below by the kind
    # of value.
    local opts='-te -dc -de -di -dg -du -purejpg -mkexif -ce -cs -ci -cl
        -ft -dsft -n -nf -a -ta -da -ts -ds -tz
        -dt -st -rt -rgt
        -autorot -norot
        -h -v -q -V -exifmap -se -c -j -nofinfo
        -model -exonly -cmd -orp -orl
        --help --version'
    local fileopts=' -te -cs -ci -rt -st '
    local textopts=' -cl -model -cmd '

    # Walk the words before the cursor: is the word being completed the
    # value of an option, an option, or a file name?
    local i w joined=0 want=option
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        # ':' and '=' (without bash-completion) split a word in three; the
        # pieces after the first belong to it.
        if [[ $w == [:=] ]]; then joined=1; continue; fi
        if ((joined)); then joined=0; continue; fi
        case $want in
        file | text) want=option ;;
        option)
            if [[ $w == -- ]]; then
                want=files
            elif [[ $w != -* ]]; then
                want=files
            elif [[ $fileopts == *" $w "* ]]; then
                want="file"
            elif [[ $textopts == *" $w "* ]]; then
                want=text
            fi
            ;;
        esac
    done
    # A file name in the place of an option: one that begins with "-" would
    # be taken for an option there.
    local optpos=0
    if [[ $want == option && $cur != -* ]]; then want=files optpos=1; fi

    COMPREPLY=()
    case $want in
    text) return 0 ;;
    option)
        # shellcheck disable=SC2207 # option names hold no blanks
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return 0
        ;;
    esac

    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    if [[ $want == file ]]; then
        # shellcheck disable=SC2207
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        # shellcheck disable=SC2207
        COMPREPLY=($(compgen -f -X '!*.[jJ][pP][gG]' -- "$cur")
            $(compgen -f -X '!*.[jJ][pP][eE][gG]' -- "$cur")
            $(compgen -d -- "$cur"))
        if ((optpos)); then
            local keep=() c
            for c in "${COMPREPLY[@]}"; do [[ $c == -* ]] || keep+=("$c"); done
            COMPREPLY=("${keep[@]}")
        fi
    fi
    # A name with ':' in it: readline replaces only what follows the colon.
    if declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi
    return 0
} &&
    complete -F _tarvo tarvo

# ex: filetype=sh
