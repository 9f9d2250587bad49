/*
 * Carries the Terms of Use and the Privacy Policy inside the program, so they can be shown without
 * a file or a network connection. Each text can be had alone, exactly as written, or both as one
 * document through legalTexts, which puts a version line on top and evens out the space between
 * the parts. The single texts are views of constants and cost no copy, while the joined document
 * is built anew on each call.
 */
#include "core/config/legal_texts.h"

#include "core/config/settings.h"

namespace ks {

namespace {

// A raw literal: line breaks and quotation marks are part of the text, and it ends only at a
// closing parenthesis followed by TXT and a quote, so the parentheses in the wording do no harm.
// Nothing can be annotated inside, because a comment or an indent would be shown to the user.
// Section 24 names other sections by number (10, 19, 20, 22, 23 and 26), so adding or removing a
// section before one of them means correcting that list.
constexpr std::string_view kTermsOfUse = R"TXT(Kestrum Terms of Use

These Terms of Use ("Terms") govern your use of Kestrum, the benchmark of neural-network inference for personal computers, including the desktop program, the command-line program kestrum-cli, its backend and helper libraries, the workload packs and components it downloads, and the results service it can send results to (together, "Kestrum"). By accepting these Terms in the program, or by running kestrum-cli with --accept-terms, you agree to them. If you do not agree, do not use Kestrum.
1. Who we are
Kestrum is developed and operated by the Kestrum project ("we", "us"). You can reach us through the contact address published on the Kestrum website. These Terms are an agreement between you and us.
2. What Kestrum does
Kestrum measures how fast the processors of your computer (CPU, integrated and discrete GPUs, and NPUs) run a set of neural-network workloads. It runs synthetic peak tests and real networks in several numeric precisions, checks every output against reference tensors, turns the timings into throughput figures and scores, keeps a local history, writes reports on your computer and, when you allow it, shares a copy of each result with the Kestrum results service.
3. Who may use Kestrum
You may use Kestrum if you are old enough to enter into a binding agreement where you live, or if a parent or guardian agrees to these Terms for you. If you use Kestrum on behalf of an organisation, you confirm that you may accept these Terms for it.
4. Licence to use the program
We grant you a personal, worldwide, royalty-free, non-exclusive licence to install and run Kestrum on computers that you own or control, for measuring and comparing their performance. Parts of Kestrum are made of third-party software under their own licences; the program lists them and their licence texts, and those licences govern those parts. Nothing in these Terms limits the rights that such a licence gives you.
5. What you may not do
You may not: (a) alter results, reports or submissions, or send results that Kestrum did not produce, in order to misrepresent the performance of any hardware or software; (b) interfere with, overload or attack the results service or the download service, or try to reach data that is not meant for you; (c) remove or change the signatures that Kestrum attaches to submissions, or pass off another installation's key as your own; (d) use Kestrum in breach of any law that applies to you. Research, reviews and comparisons made with Kestrum are welcome, including critical ones.
6. Running benchmarks
A benchmark run keeps your processors fully busy for several minutes and may raise temperatures, fan noise and power use. Kestrum does not change clock speeds, voltages or firmware settings. Run it on a computer that is adequately cooled and powered, and stop the run at any time if you are concerned. You are responsible for the hardware on which you run Kestrum.
7. Downloads and components
Kestrum may download workload packs and pinned runtime libraries from our download service. Every download is checked against a SHA-256 digest that the program carries, and files that do not match are discarded. Downloaded components are stored in the Kestrum data folder and may be removed by deleting that folder. Third-party runtime libraries are subject to the licence terms of their makers.
8. Updates
Kestrum can look for updates and install them. Updates are published in a signed feed, and the program installs only packages whose signature it can verify. You can turn automatic update checks off in the settings; explicit checks you ask for are still made. Some versions of the results service may accept results only from recent versions of Kestrum.
9. Sharing results
When result sharing is on, Kestrum sends a copy of each completed benchmark result to the results service. What a shared result contains, how it is protected and how long it is kept is described in the Privacy Policy. You can turn sharing off at any time in the settings or with the share command of kestrum-cli; results that stay on your computer are never sent. Results of engines marked as local-only are never shared.
10. Public results
Shared results may be published in aggregate form and, individually, under a public link with a verification code, so that others can check that a published figure came from a real run. A published result never shows your name, user name, host name or the folders of your computer. By sharing a result you grant us a worldwide, royalty-free, perpetual licence to store, analyse, aggregate, publish and display it.
11. Accuracy of results
Kestrum aims to give measurements that people can trust: it repeats measurements, checks outputs against references, records the conditions of each run and marks results that are not comparable. Performance nevertheless depends on many conditions outside our control, such as drivers, power settings, temperature, background activity and the exact build of each runtime. Results are estimates of the performance of one computer at one time and are provided for information only.
12. Publishing your own measurements
You may publish results that you made with Kestrum, in reviews, articles, papers, forums and marketing material. When you do, name the version of Kestrum and of the workload pack, say whether the result was verified by the results service, and do not present a result marked as not comparable, or a result of a diagnostics run, as a benchmark score. If you compare products, run them under the same conditions and with the same version of Kestrum, and say which settings you changed from their defaults. Figures taken from a quick run, a run with extra networks, or a run with a filter of variants are valid measurements but are not benchmark scores, and must be labelled as such.
13. Modified builds
You may build Kestrum from its source code and change it for your own use, within the licences of its parts. A modified build must not send results to the Kestrum results service in the name of an unmodified build, must not carry or imitate the build key of an official build, and must not present its figures as official Kestrum scores. Development builds of Kestrum keep their results and reports on the computer and do not sign them.
14. Workload packs and third-party models
The workload packs contain neural-network models, input data and reference outputs made by us or by third parties. Each model keeps the licence under which its makers published it; the workload pack lists those licences. You may use the models and data of a workload pack only for running Kestrum and for checking its results, unless their own licence allows more. The evaluation data in the workload packs is a small sample chosen to check output quality; it is not a data set for training or for measuring accuracy in general.
15. Local data and backups
Kestrum keeps its history, reports and settings in its data folder and writes every file so that a crash or a power failure leaves either the old or the new version. It does not make backups for you. If you want to keep your results, copy the data folder. Deleting the data folder removes your local history, your installation key and your machine identifier; a new installation key is made the next time you share a result.
16. Export and sanctions
You are responsible for complying with export control and sanctions laws that apply to you when you download or use Kestrum and its components, including the third-party runtime libraries it can download.
17. Integrity of the results service
We may reject, flag or remove shared results that appear to be altered, produced by modified software, duplicated, or otherwise not representative of an unmodified run. We may also revoke the registration of an installation key that was used to send such results. We will not use this to remove genuine results because of what they show.
18. Installation key and machine identity
Kestrum creates a random installation key on your computer to sign the results it shares, and a machine identifier that is derived from the operating system's machine id by a keyed one-way function, or chosen at random. Neither reveals the operating system's machine id. Keep the data folder private; anyone who copies the installation key can sign results in the name of your installation.
19. Your content and feedback
You keep all rights to anything you write or send us besides results, such as bug reports and suggestions. If you send us feedback, we may use it to improve Kestrum without any obligation to you.
20. Intellectual property
Kestrum, its name, logo and design, the workload packs and the results service are protected by copyright and other laws. Except for the licences granted in these Terms and in the licences of third-party components, no rights are transferred to you.
21. Availability of the services
The results service and the download service are offered as they are and may change, be interrupted or be discontinued. Kestrum keeps working without them: benchmarks, local history and reports need no network connection, and results that cannot be sent wait in a local queue.
22. No warranty
Kestrum is provided "as is" and "as available", without warranties of any kind, whether express or implied, including warranties of merchantability, fitness for a particular purpose, accuracy and non-infringement, to the fullest extent permitted by law.
23. Limitation of liability
To the fullest extent permitted by law, we are not liable for any indirect, incidental, special, consequential or punitive damages, or for any loss of data, profits or business, arising from your use of Kestrum or of the results it produces. Where liability cannot be excluded, it is limited to the amount you paid us for Kestrum, which is normally nothing. Nothing in these Terms limits liability that cannot be limited by law, such as liability for intent or gross negligence.
24. Ending these Terms
You may stop using Kestrum at any time by uninstalling it and deleting its data folder. We may end or suspend your access to the results service if you break these Terms. Sections 10, 19, 20, 22, 23 and 26 continue to apply after these Terms end.
25. Changes to these Terms
We may change these Terms. Each version carries a version date, and Kestrum asks you to accept a new version before it runs benchmarks again. If you do not accept a new version, you may keep your local results but must stop using the program.
26. Governing law
These Terms are governed by the laws of the place where the Kestrum project is established, without regard to its conflict-of-law rules, and by any mandatory consumer protection law of the country where you live.
27. Severability and entire agreement
If a court finds any provision of these Terms unenforceable, that provision is enforced to the extent possible and the rest of these Terms stays in effect. These Terms, together with the Privacy Policy and the licences of the components of Kestrum, are the entire agreement between you and us about Kestrum. Our failure to enforce a provision is not a waiver of it.
28. Contact
Questions about these Terms can be sent to the contact address published on the Kestrum website.
)TXT";

// Refers to its own sections by number: section 2 points to 4, section 12 to 11 and section 19 to
// 16, so these must follow when sections move. Section 15 names the section on choices and rights
// by its title instead. Several subjects also appear in the Terms, among them the machine
// identifier, the installation key, the local queue and how to turn sharing off; a change to one
// text should be checked against the other. Names used by the program, such as the outbox folder,
// last_error.txt and the share command, are quoted here and must be kept in step.
constexpr std::string_view kPrivacyPolicy = R"TXT(Kestrum Privacy Policy

This Privacy Policy explains what information Kestrum handles, what it keeps on your computer, what it sends to the Kestrum results service when result sharing is on, and what choices you have. It applies to the desktop program, the command-line program kestrum-cli and the results service.
1. Summary
Kestrum runs on your computer and keeps its results there. It sends a result to the results service only when result sharing is on, and a shared result describes the hardware and software of your computer and the measured figures, not you. You can turn sharing off at any time; results that stay on your computer are never sent.
2. What stays on your computer
Kestrum keeps its files in its data folder: your settings, the result of each run, the run history, HTML reports, the queue of results waiting to be sent, downloaded components, compiled-model caches, the installation key and the machine identifier. Nothing in the data folder leaves your computer except as described in section 4. You can delete the data folder at any time.
3. Diagnostics runs and reports
Diagnostics runs, which look closer at how the engines behave, are saved on your computer like other runs but are not added to the run history. HTML reports are written to the data folder and opened with your system's default program; a report contains the same information as the result it shows, and the shared variant of a report leaves out everything that a shared result leaves out. Error logs, such as last_error.txt, stay in the data folder and are never sent by Kestrum; if you attach one to a bug report, read it first.
4. What a shared result contains
A shared result contains: the measured figures of each workload (timings, throughput, scores, output checks and the conditions of each attempt); the version of Kestrum and of the runtimes and drivers it used; a description of the computer (operating system and version, processor model, number of cores, memory size, graphics and neural processors, and whether it ran on mains power); the machine identifier; the public half of the installation key; and a signature. Before a result is sent, Kestrum removes folder names, user names and the host name from every text it contains.
5. What a shared result does not contain
A shared result never contains your name, e-mail address, user name, host name, files, folder names, network addresses of your computer, or the operating system's machine id. Kestrum does not read your documents, and the workloads it runs use only the data that comes with the workload pack.
6. Machine identifier
To tell results of different computers apart without knowing who owns them, Kestrum derives a machine identifier from the operating system's machine id with a keyed one-way function, so that the machine id itself cannot be recovered from it. When no machine id can be read, Kestrum chooses a random identifier and keeps it in its data folder.
7. The share queue
A result waiting to be sent is kept in the outbox folder of the data folder until the results service confirms that it received it, or until the service refuses it. If you turn sharing off, results already in the queue are not sent. You can delete the outbox folder at any time to drop every result that is waiting. When the results service confirms a result, Kestrum keeps the receipt so that the report can show the verification code and the public link of that result.
8. Installation key and registration
Kestrum creates a random signing key for your installation and keeps it in a file that only your user account can read. When it first shares a result, it registers the public half of that key, together with the machine identifier, with the results service, so that later results from the same installation can be verified. The private half never leaves your computer.
9. Network connections
Besides sending shared results and registrations, Kestrum connects to the network to download workload packs and components that a run needs, and to look for updates when automatic update checks are on or when you ask for a check. These requests contain the name of the file or feed that is asked for and the usual information of any web request, such as your network address; they contain no result data.
10. What the results service keeps
The results service keeps the shared results and registrations it receives, and, for a short time, the network address of each request in its logs to protect the service against abuse. Logs are deleted after at most 30 days. Shared results are kept for as long as the service runs, so that published figures stay verifiable.
11. How we use shared results
We use shared results to publish performance figures of hardware and software, individually under a public link with a verification code and in aggregate form, to detect results that are altered or unrepresentative, and to improve Kestrum and its workloads. We do not sell shared results, and we do not use them to identify or profile people.
12. Who receives the information
Shared results are published as described in section 11. Besides that, we share information only with providers who host the services for us, under agreements that oblige them to protect it and use it only for us, and with authorities where the law requires it.
13. International transfers
The results service and its hosting providers may process shared results in countries other than yours. Where the law requires it, such transfers are protected by the safeguards that the law provides, such as standard contractual clauses. Shared results describe hardware and software rather than people, which keeps what is transferred to a minimum.
14. Legal basis
Where data protection laws require a legal basis, we process shared results on the basis of your consent, given when you turn result sharing on, and network logs on the basis of our legitimate interest in keeping the services secure.
15. Retention and deletion
Shared results and registrations are kept for as long as the results service runs, unless you ask us to remove them under the section on your choices and rights. When we remove the results of an installation, we also remove its registration, and later results signed with the same installation key are refused until the installation registers again. Backups of the service are overwritten within 90 days, after which removed results are gone from them too.
16. Your choices and rights
You can turn result sharing on or off in the settings or with the share command of kestrum-cli. You can ask us to remove the shared results of your installation; to let us find them, include the machine identifier that kestrum-cli share shows. Depending on where you live, you may also have rights of access, correction, deletion and objection, and the right to complain to a data protection authority.
17. Security
Shared results and registrations are sent over encrypted connections and signed with the installation key, so that they cannot be changed on the way without detection. Downloads and updates are checked against digests and signatures before they are used.
18. Children
Kestrum is not directed at children, and shared results contain no information about the person who runs the program.
19. Changes and contact
We may change this Privacy Policy; a new version is shown in the program together with the Terms of Use and must be accepted before Kestrum runs benchmarks again. Questions about this policy and requests under section 16 can be sent to the contact address published on the Kestrum website.
)TXT";

// Returns a shorter view of the same characters; nothing is copied or changed, so the result lives
// as long as the text behind it. For example, "website.\n" becomes "website.", and a text of
// nothing but white space becomes an empty view.
std::string_view trimEnd(std::string_view s) {
  // The test for empty comes first because back() on an empty view is undefined. Spaces, tabs,
  // line feeds and carriage returns are removed in whatever order they stand, so "end.\r\n \n" is
  // cut back to "end.". Each of them is a single ASCII byte, which cannot be part of a longer
  // UTF-8 character, so the cut does not split one.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// Untrimmed, so the line break before the closing delimiter is still there; a caller that adds its
// own will get an empty line. The view refers to static storage and stays valid for the life of
// the process.
std::string_view termsOfUseText() { return kTermsOfUse; }
// Given out on the same terms as the text above, with its last line break kept and no version
// line. A caller that shows a single text has to add the version itself if it is wanted.
std::string_view privacyPolicyText() { return kPrivacyPolicy; }

// Lays the document out as a version line, an empty line, the Terms, an empty line, the Policy and
// one final line break. The string belongs to the caller.
std::string legalTexts() {
  std::string out = "Kestrum legal documents, version ";
  // One version stands for both texts. The Terms say that each version carries a date, and both
  // texts say that a new version must be accepted before benchmarks run again, so a change of
  // wording in either belongs with a new value here.
  out += kTermsVersion;
  out += "\n\n";
  // Trimmed so that the separator below alone decides the gap. The text ends with a line break of
  // its own, and with the two that follow there would otherwise be two empty lines before the
  // Policy.
  out += trimEnd(kTermsOfUse);
  // The first line break ends the last line of the Terms and the second makes the empty line
  // between the two documents.
  out += "\n\n";
  out += trimEnd(kPrivacyPolicy);
  // Puts back exactly one line break after the trimmed Policy, so the document ends the same way
  // however many blank lines the literal ends with.
  out += "\n";
  return out;
}

}  // namespace ks
