<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>duvudado</name>
    <message>
        <source>Matches original</source>
        <translation>与原片一致</translation>
    </message>
    <message>
        <source>Your video will be visually identical to the original.</source>
        <translation>视频在视觉上将与原片完全相同。</translation>
    </message>
    <message>
        <source>Nearly identical</source>
        <translation>几乎相同</translation>
    </message>
    <message>
        <source>Even side-by-side, you'd struggle to see any difference.</source>
        <translation>即使并排对比，也很难看出任何差别。</translation>
    </message>
    <message>
        <source>Imperceptible difference</source>
        <translation>差异难以察觉</translation>
    </message>
    <message>
        <source>Your video will look essentially identical on any screen.</source>
        <translation>在任何屏幕上，视频看起来都与原片基本相同。</translation>
    </message>
    <message>
        <source>Excellent quality</source>
        <translation>画质极佳</translation>
    </message>
    <message>
        <source>Looks great everywhere — differences only visible if you go looking.</source>
        <translation>在哪里看都很出色——只有刻意寻找才能发现差异。</translation>
    </message>
    <message>
        <source>Very good quality</source>
        <translation>画质很好</translation>
    </message>
    <message>
        <source>Great for TVs, phones and computers. Small savings boost.</source>
        <translation>适合电视、手机和电脑观看，还能多省一点空间。</translation>
    </message>
    <message>
        <source>Good enough for everyday watching</source>
        <translation>日常观看足够</translation>
    </message>
    <message>
        <source>Perfectly watchable, optimized for saving space.</source>
        <translation>完全可以正常观看，以节省空间为优先。</translation>
    </message>
    <message>
        <source>Decent quality</source>
        <translation>画质尚可</translation>
    </message>
    <message>
        <source>Fine for casual viewing. Fine detail may soften slightly.</source>
        <translation>适合随意观看，细节可能略显模糊。</translation>
    </message>
    <message>
        <source>Reduced quality, but still looks good</source>
        <translation>画质有所降低，但依然好看</translation>
    </message>
    <message>
        <source>You may notice some softness.</source>
        <translation>你可能会注意到画面略显柔和。</translation>
    </message>
    <message>
        <source>Strong compression</source>
        <translation>高强度压缩</translation>
    </message>
    <message>
        <source>Clearly compressed, but the memories are preserved. Slight downscaling.</source>
        <translation>能明显看出经过压缩，但回忆都完好保留。分辨率略有降低。</translation>
    </message>
    <message>
        <source>Maximum space saving</source>
        <translation>最大程度节省空间</translation>
    </message>
    <message>
        <source>Smallest possible files. Quality takes a back seat. Downscaling applied.</source>
        <translation>文件尽可能小，画质退居其次，并会降低分辨率。</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>Analyzing</source>
        <translation>分析中</translation>
    </message>
    <message>
        <source>Glonching</source>
        <translation>压缩中</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>已跳过</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>出错</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Waiting…</source>
        <translation>等待中…</translation>
    </message>
    <message>
        <source>Analyzing…</source>
        <translation>分析中…</translation>
    </message>
    <message>
        <source>Glonching…</source>
        <translation>压缩中…</translation>
    </message>
    <message>
        <source>✓ Done</source>
        <translation>✓ 完成</translation>
    </message>
    <message>
        <source>Removed</source>
        <translation>已移除</translation>
    </message>
    <message>
        <source>Not enough free space to create the output file. Free up space and try again.</source>
        <translation>磁盘空间不足，无法创建输出文件。请释放空间后重试。</translation>
    </message>
    <message>
        <source>Couldn't read this file — it may be corrupted or not a supported video. Your original is untouched.</source>
        <translation>无法读取此文件——它可能已损坏，或不是受支持的视频格式。原文件未做任何改动。</translation>
    </message>
    <message>
        <source>Something went wrong while glonching this file. Your original is untouched.</source>
        <translation>压缩此文件时出了点问题。原文件未做任何改动。</translation>
    </message>
    <message>
        <source>Error on “{name}”: {err}</source>
        <translation>处理“{name}”时出错：{err}</translation>
    </message>
    <message>
        <source>Estimating time remaining…</source>
        <translation>正在估算剩余时间…</translation>
    </message>
    <message>
        <source>Less than a minute left</source>
        <translation>剩余不到 1 分钟</translation>
    </message>
    <message>
        <source>About {n} minute left</source>
        <translation>大约还剩 {n} 分钟</translation>
    </message>
    <message>
        <source>About {n} minutes left</source>
        <translation>大约还剩 {n} 分钟</translation>
    </message>
    <message>
        <source>About {h} h {min} min left</source>
        <translation>大约还剩 {h} 小时 {min} 分钟</translation>
    </message>
    <message>
        <source>Starting “{name}”</source>
        <translation>开始处理“{name}”</translation>
    </message>
    <message>
        <source>Extra compression effort: ON</source>
        <translation>额外压缩力度：开</translation>
    </message>
    <message>
        <source>Extra compression effort: OFF</source>
        <translation>额外压缩力度：关</translation>
    </message>
    <message>
        <source>“{name}” is {fps} fps — above the encoder's {SVTAV1_MAX_FPS} fps limit. Playing every frame (~{frames}) at {output fps} fps, so it becomes a slow-motion clip. {audio note}</source>
        <translation>“{name}”的帧率为 {fps} fps——超过了编码器 {SVTAV1_MAX_FPS} fps 的上限。将以 {output fps} fps 播放每一帧（约 {frames} 帧），因此它会变成慢动作片段。{audio note}</translation>
    </message>
    <message>
        <source>Audio can't be slowed cleanly to match, so it's dropped from this clip.</source>
        <translation>音频无法干净地同步放慢，因此此片段将不保留音频。</translation>
    </message>
    <message>
        <source>Audio is slowed to match so it stays in sync.</source>
        <translation>音频会同步放慢，以保持音画同步。</translation>
    </message>
    <message>
        <source>“{name}”: Smallest possible size selected — downscaling to {scale height}p and maxing out compression (kept to a watchable {rate ceiling} kbps video / {SMALLEST_POSSIBLE_MIN_AUDIO_KBPS} kbps audio floor), ignoring the numeric size target.</source>
        <translation>“{name}”：已选择“尽可能小”——将缩小到 {scale height}p 并使用最大压缩（保留可观看的下限：视频 {rate ceiling} kbps / 音频 {SMALLEST_POSSIBLE_MIN_AUDIO_KBPS} kbps），忽略具体的目标大小数值。</translation>
    </message>
    <message>
        <source>“{name}”: your {target} target is smaller than this video can reach — glonching it as small as possible (about {estimate}).</source>
        <translation>“{name}”：你设定的 {target} 目标小于此视频所能达到的大小——将尽可能压缩到最小（约 {estimate}）。</translation>
    </message>
    <message>
        <source>“{name}”: aiming for {target} — projected about {estimate} at {metric} score {score}.</source>
        <translation>“{name}”：目标 {target}——预计约 {estimate}，{metric} 评分 {score}。</translation>
    </message>
    <message>
        <source>Heads up: hitting {target} means noticeably reduced quality for “{name}” (below our ‘good enough’ bar). The file will still be created at that size.</source>
        <translation>请注意：要达到 {target}，“{name}”的画质会明显下降（低于我们“够用”的标准）。文件仍会按该大小生成。</translation>
    </message>
    <message>
        <source>Recognised “{name}” from a previous run — reusing the saved analysis (no need to re-analyze).</source>
        <translation>已认出之前处理过的“{name}”——沿用已保存的分析结果（无需重新分析）。</translation>
    </message>
    <message>
        <source>First time glonching “{name}” at quality {slider} — double-checking this level with real test encodes (quick).</source>
        <translation>首次以质量 {slider} 压缩“{name}”——正在用真实的测试编码复核这一等级（很快）。</translation>
    </message>
    <message>
        <source>Verifying this quality level…</source>
        <translation>正在核实此质量等级…</translation>
    </message>
    <message>
        <source>Glonching and measuring the whole video…</source>
        <translation>正在压缩并测量整段视频的质量…</translation>
    </message>
    <message>
        <source>Quality of “{name}” measured on the whole video: {metric} score {score}, {saving}% smaller</source>
        <translation>“{name}”的画质已在整段视频上测量：{metric} 得分 {score}，缩小 {saving}%</translation>
    </message>
    <message>
        <source>Quality of “{name}” at this level was measured on the whole video in a previous run.</source>
        <translation>“{name}”在此等级的画质已于上次运行中在整段视频上测量过。</translation>
    </message>
    <message>
        <source>Analyzing the video to find the best settings…</source>
        <translation>正在分析视频，寻找最佳设置…</translation>
    </message>
    <message>
        <source>Checking how much we can compress…</source>
        <translation>正在检测能压缩多少…</translation>
    </message>
    <message>
        <source>Chosen quality level for “{name}”: {metric} score {score}, estimated {saving}% smaller</source>
        <translation>“{name}”的选定质量等级：{metric} 评分 {score}，预计缩小 {saving}%</translation>
    </message>
    <message>
        <source> (source couldn't reach the very top quality; clamped to its best)</source>
        <translation>（源视频达不到最高质量，已限定为其最佳水平）</translation>
    </message>
    <message>
        <source>Glonching “{name}” would only save about {size} ({pct}%). That's not much — do you want to skip it?</source>
        <translation>压缩“{name}”只能节省约 {size}（{pct}%）。节省得不多——要跳过这个文件吗？</translation>
    </message>
    <message>
        <source>Skipped — not worth compressing</source>
        <translation>已跳过——不值得压缩</translation>
    </message>
    <message>
        <source>Settings: {summary}</source>
        <translation>设置：{summary}</translation>
    </message>
    <message>
        <source>Glonching “{name}”…</source>
        <translation>正在压缩“{name}”…</translation>
    </message>
    <message>
        <source>Glonching “{name}” to the smallest possible size…</source>
        <translation>正在将“{name}”压缩到尽可能小…</translation>
    </message>
    <message>
        <source>Glonching “{name}” to a target size of {target}…</source>
        <translation>正在将“{name}”压缩到目标大小 {target}…</translation>
    </message>
    <message>
        <source>Glonching “{name}” (quality {slider} · {label})…</source>
        <translation>正在压缩“{name}”（质量 {slider} · {label}）…</translation>
    </message>
    <message>
        <source>Glonching your video</source>
        <translation>正在压缩你的视频</translation>
    </message>
    <message>
        <source>Glonching your video…</source>
        <translation>正在压缩你的视频…</translation>
    </message>
    <message>
        <source>Glonching your video — smallest possible size</source>
        <translation>正在压缩你的视频——尽可能小</translation>
    </message>
    <message>
        <source>Glonching your video — target size {size}</source>
        <translation>正在压缩你的视频——目标大小 {size}</translation>
    </message>
    <message>
        <source>Glonching your video — Quality: {n} · {label}</source>
        <translation>正在压缩你的视频——质量：{n} · {label}</translation>
    </message>
    <message>
        <source>New size so far: ~{size} (was {old})</source>
        <translation>目前的新大小：约 {size}（原为 {old}）</translation>
    </message>
    <message>
        <source>Already well compressed — original kept</source>
        <translation>已经压缩得很好——保留原文件</translation>
    </message>
    <message>
        <source>Saved {size} ({pct}% smaller)</source>
        <translation>已节省 {size}（缩小 {pct}%）</translation>
    </message>
    <message>
        <source>Finished “{name}” — saved {size} ({pct}% smaller)</source>
        <translation>“{name}”已完成——节省 {size}（缩小 {pct}%）</translation>
    </message>
    <message>
        <source>Original kept. You can safely delete it when ready.</source>
        <translation>原文件已保留。确认无误后可以放心删除。</translation>
    </message>
    <message>
        <source>Original moved to the Recycle Bin.</source>
        <translation>原文件已移至回收站。</translation>
    </message>
    <message>
        <source>Original kept: it couldn't be moved to the Recycle Bin, so Replace mode left it in place. The new file is named “{name}”.</source>
        <translation>原文件已保留：它无法移至回收站，因此替换模式没有动它。新文件名为“{name}”。</translation>
    </message>
    <message>
        <source>Original replaced (Recycle Bin unavailable, so it was deleted).</source>
        <translation>原文件已被替换（回收站不可用，因此已直接删除）。</translation>
    </message>
    <message>
        <source> (the new file kept a temporary name — you can rename it.)</source>
        <translation>（新文件保留了临时名称——你可以自行重命名。）</translation>
    </message>
    <message>
        <source>Couldn't remove the original, so both files were kept. Replace mode did not complete.</source>
        <translation>无法移除原文件，因此两个文件都已保留。替换模式未完成。</translation>
    </message>
    <message>
        <source>“{name}”: {lost} of the original's {tracks} subtitle tracks could not be carried into the new {container} file — keep the original if you need them.</source>
        <translation>“{name}”：原文件的 {tracks} 条字幕轨道中有 {lost} 条无法放入新的 {container} 文件——如果需要这些字幕，请保留原文件。</translation>
    </message>
    <message>
        <source>Original kept — the new file lacks {lost} of its {tracks} subtitle tracks, so keep the original if you need them.</source>
        <translation>原文件已保留——新文件缺少原有 {tracks} 条字幕轨道中的 {lost} 条，如果需要这些字幕，请保留原文件。</translation>
    </message>
    <message>
        <source>Original kept: the new file lacks {lost} of its {tracks} subtitle tracks, so Replace mode left the original in place. The new file is named “{name}”.</source>
        <translation>原文件已保留：新文件缺少原有 {tracks} 条字幕轨道中的 {lost} 条，因此替换模式没有动原文件。新文件名为“{name}”。</translation>
    </message>
    <message>
        <source>“{name}” came out at {size} — {over} ({pct}%) over your {target} target.</source>
        <translation>“{name}”压缩后为 {size}——比你设定的 {target} 目标多出 {over}（{pct}%）。</translation>
    </message>
    <message>
        <source> The new file is {over} ({pct}%) over the {target} target.</source>
        <translation>新文件比 {target} 目标多出 {over}（{pct}%）。</translation>
    </message>
    <message>
        <source> “{taken}” already belongs to another file, so the new file is named “{name}”.</source>
        <translation>“{taken}”已被另一个文件占用，因此新文件名为“{name}”。</translation>
    </message>
    <message>
        <source>“{name}”: the saving is small and nobody is here to decide — skipped, original kept.</source>
        <translation>“{name}”：节省的空间很少，且无人在场做决定——已跳过，原文件已保留。</translation>
    </message>
    <message>
        <source>TEST MODE: rendering every quality level for “{name}” (this will take a while)…</source>
        <translation>测试模式：正在为“{name}”渲染每个质量等级（需要一段时间）…</translation>
    </message>
    <message>
        <source>Test mode: checking how much we can compress…</source>
        <translation>测试模式：正在检测能压缩多少…</translation>
    </message>
    <message>
        <source>TEST Q{level}{mark} → {megabytes} MB</source>
        <translation>测试 Q{level}{mark} → {megabytes} MB</translation>
    </message>
    <message>
        <source>, score {score}</source>
        <translation>，评分 {score}</translation>
    </message>
    <message>
        <source>, true-4K {score}</source>
        <translation>，真实 4K {score}</translation>
    </message>
    <message>
        <source>TEST MODE complete — wrote {report path}</source>
        <translation>测试模式完成——已写入 {report path}</translation>
    </message>
    <message>
        <source>Test mode: rendered {count} files</source>
        <translation>测试模式：已渲染 {count} 个文件</translation>
    </message>
    <message>
        <source>Test mode rendered {count} files. See testmode_log.txt.</source>
        <translation>测试模式已渲染 {count} 个文件。请查看 testmode_log.txt。</translation>
    </message>
    <message>
        <source>💾 Glonch your first video to start saving space!</source>
        <translation>💾 压缩你的第一个视频，开始节省空间！</translation>
    </message>
    <message>
        <source>💾 Total space saved: {size} across {count} video</source>
        <translation>💾 共节省空间：{size}（{count} 个视频）</translation>
    </message>
    <message>
        <source>💾 Total space saved: {size} across {count} videos</source>
        <translation>💾 共节省空间：{size}（{count} 个视频）</translation>
    </message>
    <message>
        <source>Total space saved: {size} across {count} file</source>
        <translation>共节省空间：{size}（{count} 个文件）</translation>
    </message>
    <message>
        <source>Total space saved: {size} across {count} files</source>
        <translation>共节省空间：{size}（{count} 个文件）</translation>
    </message>
    <message>
        <source>All {count} videos were already done</source>
        <translation>全部 {count} 个视频之前都已处理完成</translation>
    </message>
    <message>
        <source>The video was already done</source>
        <translation>这个视频之前已处理完成</translation>
    </message>
    <message>
        <source>All done! You saved {size} across {n} video. 🎉</source>
        <translation>全部完成！{n} 个视频共节省了 {size}。🎉</translation>
    </message>
    <message>
        <source>All done! You saved {size} across {n} videos. 🎉</source>
        <translation>全部完成！{n} 个视频共节省了 {size}。🎉</translation>
    </message>
    <message>
        <source>Finished — no videos were glonched.</source>
        <translation>已结束——没有压缩任何视频。</translation>
    </message>
    <message>
        <source>Cleared analyzing cache ({n} saved result removed). Videos will be re-analyzed from scratch.</source>
        <translation>已清除分析缓存（移除了 {n} 条已保存的结果）。视频将从头重新分析。</translation>
    </message>
    <message>
        <source>Cleared analyzing cache ({n} saved results removed). Videos will be re-analyzed from scratch.</source>
        <translation>已清除分析缓存（移除了 {n} 条已保存的结果）。视频将从头重新分析。</translation>
    </message>
    <message>
        <source>Also forgot {n} finished video — a new run will glonch it again.</source>
        <translation>同时忘记了 {n} 个已完成的视频——再次运行时会重新压缩。</translation>
    </message>
    <message>
        <source>Also forgot {n} finished videos — a new run will glonch them again.</source>
        <translation>同时忘记了 {n} 个已完成的视频——再次运行时会重新压缩。</translation>
    </message>
    <message>
        <source>Nothing glonched yet — your history will appear here.</source>
        <translation>还没有压缩过任何文件——你的历史记录会显示在这里。</translation>
    </message>
    <message>
        <source>(saved {pct}%)</source>
        <translation>（节省 {pct}%）</translation>
    </message>
    <message>
        <source>skipped ({size})</source>
        <translation>已跳过（{size}）</translation>
    </message>
    <message>
        <source>error ({size})</source>
        <translation>出错（{size}）</translation>
    </message>
    <message>
        <source>👁 Watch folder</source>
        <translation>👁 监视文件夹</translation>
    </message>
    <message>
        <source>{n} skipped (not worth compressing)</source>
        <translation>{n} 个已跳过（不值得压缩）</translation>
    </message>
    <message>
        <source>{n} had an error — hover the status for details</source>
        <translation>{n} 个出错——将鼠标悬停在状态上查看详情</translation>
    </message>
    <message>
        <source>All done</source>
        <translation>全部完成</translation>
    </message>
    <message>
        <source>Restore the unfinished videos?</source>
        <translation>恢复未完成的视频？</translation>
    </message>
    <message>
        <source>{n} video was not finished last time. Put it back in the list?</source>
        <translation>上次有 {n} 个视频未完成。要把它放回列表吗？</translation>
    </message>
    <message>
        <source>{n} videos were not finished last time. Put them back in the list?</source>
        <translation>上次有 {n} 个视频未完成。要把它们放回列表吗？</translation>
    </message>
    <message>
        <source>Stay awake</source>
        <translation>保持唤醒</translation>
    </message>
    <message>
        <source>go to sleep</source>
        <translation>进入睡眠</translation>
    </message>
    <message>
        <source>shut down</source>
        <translation>关机</translation>
    </message>
    <message>
        <source>Glonching is finished!

Your computer will {verb} in {seconds} seconds.
Click “Stay awake” to cancel.</source>
        <translation>压缩已完成！

电脑将在 {seconds} 秒后{verb}。
点击“保持唤醒”即可取消。</translation>
    </message>
    <message>
        <source>Test mode is ON — every quality level will be rendered with and without extra effort, and a testmode_log.txt will be written.</source>
        <translation>测试模式已开启——每个质量等级都会分别以普通和额外压缩力度渲染，并写入 testmode_log.txt。</translation>
    </message>
    <message>
        <source>No video files found.</source>
        <translation>未找到视频文件。</translation>
    </message>
    <message>
        <source>Already done</source>
        <translation>已处理过</translation>
    </message>
    <message>
        <source>Not worth compressing?</source>
        <translation>不值得压缩？</translation>
    </message>
    <message>
        <source>Skip this file</source>
        <translation>跳过此文件</translation>
    </message>
    <message>
        <source>Glonch anyway</source>
        <translation>仍然压缩</translation>
    </message>
    <message>
        <source>rate CQ auto</source>
        <translation>码率 CQ 自动</translation>
    </message>
    <message>
        <source>rate CQ {q}</source>
        <translation>码率 CQ 值 {q}</translation>
    </message>
    <message>
        <source>rate VBR {kbps}kbps</source>
        <translation>码率 可变码率 {kbps}kbps</translation>
    </message>
    <message>
        <source>rate CBR {kbps}kbps</source>
        <translation>码率 恒定码率 {kbps}kbps</translation>
    </message>
    <message>
        <source>CQ auto</source>
        <translation>CQ 自动</translation>
    </message>
    <message>
        <source>CQ {q}</source>
        <translation>CQ 值 {q}</translation>
    </message>
    <message>
        <source>VBR {kbps}k</source>
        <translation>可变码率 {kbps}k</translation>
    </message>
    <message>
        <source>CBR {kbps}k</source>
        <translation>恒定码率 {kbps}k</translation>
    </message>
    <message>
        <source>effort {effort}</source>
        <translation>压缩力度 {effort}</translation>
    </message>
    <message>
        <source>keep resolution</source>
        <translation>保持分辨率</translation>
    </message>
    <message>
        <source>max {h}p</source>
        <translation>最高 {h}p</translation>
    </message>
    <message>
        <source>scale to {h}p</source>
        <translation>缩放到 {h}p</translation>
    </message>
    <message>
        <source>10-bit</source>
        <translation>10 位色深</translation>
    </message>
    <message>
        <source>2-pass</source>
        <translation>两遍编码</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>质量</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>{label}  (not available on this machine)</source>
        <translation>{label}  （此设备不支持）</translation>
    </message>
    <message>
        <source>If a file saves less than </source>
        <translation>如果文件节省的空间少于 </translation>
    </message>
    <message>
        <source>Couldn't set up the watch folder (no permission to create the Glonched/Done folders). Watching is off.</source>
        <translation>无法设置监视文件夹（没有权限创建 Glonched/Done 文件夹）。监视已关闭。</translation>
    </message>
    <message>
        <source>The watch folder is gone. Watching is off.</source>
        <translation>监视文件夹已不存在。监视已关闭。</translation>
    </message>
    <message>
        <source>Increase</source>
        <translation>增加</translation>
    </message>
    <message>
        <source>Decrease</source>
        <translation>减少</translation>
    </message>
    <message>
        <source>What's this? Click for an explanation.</source>
        <translation>这是什么？点击查看说明。</translation>
    </message>
    <message>
        <source>Glonch by:</source>
        <translation>压缩方式：</translation>
    </message>
    <message>
        <source>Compression settings:</source>
        <translation>压缩设置：</translation>
    </message>
    <message>
        <source>Simple</source>
        <translation>简单</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Simple: pick a quality level or target size and let Vazud Uduzedar handle the rest. Advanced: choose the codec, rate control, resolution and more yourself.</source>
        <translation>简单：选择一个质量等级或目标大小，其余交给 Vazud Uduzedar。高级：自己选择编码器、码率控制、分辨率等更多设置。</translation>
    </message>
    <message>
        <source>Output format:</source>
        <translation>输出格式：</translation>
    </message>
    <message>
        <source>Smaller size</source>
        <translation>更小体积</translation>
    </message>
    <message>
        <source>Higher quality</source>
        <translation>更高画质</translation>
    </message>
    <message>
        <source>More compatible</source>
        <translation>兼容性更好</translation>
    </message>
    <message>
        <source>Smaller size uses AV1 — plays on modern devices. More compatible uses HEVC — plays almost everywhere. Click 'Output format:' or the (?) for details.</source>
        <translation>“更小体积”使用 AV1——可在较新的设备上播放。“兼容性更好”使用 HEVC——几乎在任何地方都能播放。点击“输出格式：”或 (?) 查看详情。</translation>
    </message>
    <message>
        <source>About the output format</source>
        <translation>关于输出格式</translation>
    </message>
    <message>
        <source>&lt;b&gt;Smaller size (AV1) is the default — and the best choice for most people.&lt;/b&gt;</source>
        <translation>&lt;b&gt;“更小体积”（AV1）是默认选项——也是大多数人的最佳选择。&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;p style='margin-top:0'&gt;AV1 is a newer video format that glonches your videos &lt;b&gt;smaller than anything else&lt;/b&gt; while keeping the same picture quality. That's why Vazud Uduzedar picks it by default.&lt;/p&gt;&lt;p&gt;A few older programs can't open AV1 files &lt;i&gt;yet&lt;/i&gt; — but don't worry: &lt;b&gt;your video and all its quality are always fully there inside the file&lt;/b&gt;. Most modern apps, phones, browsers and TVs already play AV1 just fine, and support keeps growing every year, so these files will only get easier to open over time.&lt;/p&gt;&lt;p&gt;If a program won't open a glonched video, you can always play it with a free video player:&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;a href='https://www.videolan.org/vlc/'&gt;VLC Media Player&lt;/a&gt; — free, plays practically everything (Windows, Mac, Linux, phones)&lt;/li&gt;&lt;li&gt;&lt;a href='https://mpv.io/'&gt;mpv&lt;/a&gt; — free, lightweight player that also plays AV1&lt;/li&gt;&lt;/ul&gt;&lt;p&gt;&lt;b&gt;Prefer maximum compatibility?&lt;/b&gt; Flip the toggle to &lt;b&gt;More compatible (HEVC)&lt;/b&gt;. HEVC files are a bit larger but open in almost every program today.&lt;/p&gt;</source>
        <translation>&lt;p style='margin-top:0'&gt;AV1 是一种较新的视频格式，能在保持相同画质的同时，把视频压缩得&lt;b&gt;比其他任何格式都小&lt;/b&gt;。这就是 Vazud Uduzedar 默认选择它的原因。&lt;/p&gt;&lt;p&gt;少数较旧的程序&lt;i&gt;暂时&lt;/i&gt;还打不开 AV1 文件——但别担心：&lt;b&gt;你的视频和它的全部画质始终完整地保存在文件里&lt;/b&gt;。大多数新款应用、手机、浏览器和电视都已经能正常播放 AV1，而且支持范围每年都在扩大，所以这些文件只会越来越容易打开。&lt;/p&gt;&lt;p&gt;如果某个程序打不开压缩后的视频，你随时可以用免费的播放器播放：&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;a href='https://www.videolan.org/vlc/'&gt;VLC Media Player&lt;/a&gt;——免费，几乎什么都能播放（Windows、Mac、Linux、手机）&lt;/li&gt;&lt;li&gt;&lt;a href='https://mpv.io/'&gt;mpv&lt;/a&gt;——免费、轻量，同样能播放 AV1&lt;/li&gt;&lt;/ul&gt;&lt;p&gt;&lt;b&gt;更看重兼容性？&lt;/b&gt;把开关切换到&lt;b&gt;兼容性更好（HEVC）&lt;/b&gt;。HEVC 文件稍大一些，但如今几乎所有程序都能打开。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Output quality: How should your videos look?</source>
        <translation>输出质量：你希望视频看起来怎么样？</translation>
    </message>
    <message>
        <source>About Output quality</source>
        <translation>关于输出质量</translation>
    </message>
    <message>
        <source>&lt;b&gt;What does this slider do?&lt;/b&gt;&lt;br&gt;It sets how good the glonched video looks — and, as a trade-off, how big the file is.&lt;br&gt;&lt;br&gt;⬅️ &lt;b&gt;Lower numbers (towards 1)&lt;/b&gt;&lt;br&gt;Smaller files that save the most space, but the video looks softer. Great for old clips you just want to keep out of the way.&lt;br&gt;&lt;br&gt;➡️ &lt;b&gt;Higher numbers (towards 10)&lt;/b&gt;&lt;br&gt;The video stays close to the original — at 10 it's kept as good as it can be — but the file is bigger. Best for videos you really care about.&lt;br&gt;&lt;br&gt;The sentence under the slider always describes what you'll get at the number you've picked. Not sure? The default in the middle is a safe, balanced choice.</source>
        <translation>&lt;b&gt;这个滑块有什么用？&lt;/b&gt;&lt;br&gt;它决定压缩后的视频看起来有多好——相应地，也决定文件有多大。&lt;br&gt;&lt;br&gt;⬅️ &lt;b&gt;数字越小（靠近 1）&lt;/b&gt;&lt;br&gt;文件更小，最节省空间，但画面会更柔和。适合只想收起来、不占地方的旧视频。&lt;br&gt;&lt;br&gt;➡️ &lt;b&gt;数字越大（靠近 10）&lt;/b&gt;&lt;br&gt;视频更接近原片——选 10 时尽可能保持最好的画质——但文件更大。适合你真正在意的视频。&lt;br&gt;&lt;br&gt;滑块下方的句子总会说明你所选数字能得到什么效果。拿不准？中间的默认值是稳妥、均衡的选择。</translation>
    </message>
    <message>
        <source>Max saving</source>
        <translation>最省空间</translation>
    </message>
    <message>
        <source>Reduced</source>
        <translation>降低</translation>
    </message>
    <message>
        <source>Good enough</source>
        <translation>够用</translation>
    </message>
    <message>
        <source>Imperceptible</source>
        <translation>难以察觉</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>原画</translation>
    </message>
    <message>
        <source>Target size: How big should the finished video be?</source>
        <translation>目标大小：压缩后的视频应该多大？</translation>
    </message>
    <message>
        <source>About the target size</source>
        <translation>关于目标大小</translation>
    </message>
    <message>
        <source>Smallest possible size</source>
        <translation>尽可能小</translation>
    </message>
    <message>
        <source>Ignore the size above and glonch as small as possible — great for tiny phone-screen files where you don't care about an exact target.</source>
        <translation>忽略上面的大小，尽可能压缩到最小——适合只在手机屏幕上看、不在乎具体大小的小文件。</translation>
    </message>
    <message>
        <source>&lt;b&gt;What does the target size do?&lt;/b&gt;&lt;br&gt;Type the size you'd like each finished video to be, then choose MB or GB. Vazud Uduzedar works out the right settings to land each video close to that size.&lt;br&gt;&lt;br&gt;&lt;b&gt;Good to know&lt;/b&gt;&lt;br&gt;• The target is applied to &lt;i&gt;each&lt;/i&gt; video separately — not the whole batch added together.&lt;br&gt;• Results land close to your number, not exactly on it. Video compression can't hit an exact byte count, so expect to be near it.&lt;br&gt;• If a video is already smaller than your target, it's left alone rather than made bigger.&lt;br&gt;• If reaching your size would make the video look rough, it still does it — but the log notes that the quality had to drop.&lt;br&gt;&lt;br&gt;&lt;b&gt;Tip&lt;/b&gt;&lt;br&gt;Aiming very low (say, a huge 4K clip down to a few MB) will look soft. If you just want it as small as it'll go, tick “Smallest possible size” instead.</source>
        <translation>&lt;b&gt;目标大小有什么用？&lt;/b&gt;&lt;br&gt;输入你希望每个压缩后视频的大小，然后选择 MB 或 GB。Vazud Uduzedar 会找出合适的设置，让每个视频接近这个大小。&lt;br&gt;&lt;br&gt;&lt;b&gt;须知&lt;/b&gt;&lt;br&gt;• 目标大小分别作用于&lt;i&gt;每一个&lt;/i&gt;视频——而不是整批视频加起来的总和。&lt;br&gt;• 结果会接近你设定的数字，但不会恰好相等。视频压缩无法精确到字节，所以结果会在附近。&lt;br&gt;• 如果视频本来就比目标小，会保持原样，不会变大。&lt;br&gt;• 如果要达到这个大小会让画面变得粗糙，仍然会照做——但日志会注明画质不得不降低。&lt;br&gt;&lt;br&gt;&lt;b&gt;提示&lt;/b&gt;&lt;br&gt;目标定得很低（比如把一段很大的 4K 视频压到几 MB）画面会很模糊。如果你只想让它尽可能小，请改为勾选“尽可能小”。</translation>
    </message>
    <message>
        <source>&lt;b&gt;Smallest possible size is on&lt;/b&gt;&lt;br&gt;Vazud Uduzedar will shrink each video as much as it sensibly can and the size box above is ignored.&lt;br&gt;&lt;br&gt;This is ideal for tiny phone-screen clips or anything you just want out of the way — the picture will be noticeably softer, so it's not the best choice for videos you care about.&lt;br&gt;&lt;br&gt;Want a specific size instead? Untick this box and type your target above.</source>
        <translation>&lt;b&gt;已开启“尽可能小”&lt;/b&gt;&lt;br&gt;Vazud Uduzedar 会在合理范围内把每个视频压到最小，上面的大小设置将被忽略。&lt;br&gt;&lt;br&gt;这非常适合只在手机屏幕上看的小视频，或任何你只想收起来的视频——画面会明显更柔和，所以不适合你在意的视频。&lt;br&gt;&lt;br&gt;想要指定大小？取消勾选此项，然后在上面输入目标大小。</translation>
    </message>
    <message>
        <source>Drop your video files or directories here or click here to browse.</source>
        <translation>把视频文件或文件夹拖到这里，或点击这里浏览。</translation>
    </message>
    <message>
        <source>＋ Add more videos</source>
        <translation>＋ 添加更多视频</translation>
    </message>
    <message>
        <source>MP4 · MKV · MOV · AVI · M4V and more</source>
        <translation>MP4 · MKV · MOV · AVI · M4V 等格式</translation>
    </message>
    <message>
        <source>Choose videos</source>
        <translation>选择视频</translation>
    </message>
    <message>
        <source>Found {n} video files and added them to queue!</source>
        <translation>找到 {n} 个视频文件，已加入队列！</translation>
    </message>
    <message>
        <source>No video files found in that folder.</source>
        <translation>该文件夹中没有找到视频文件。</translation>
    </message>
    <message>
        <source>That's not a video file</source>
        <translation>这不是视频文件</translation>
    </message>
    <message>
        <source>“{name}” doesn't look like a video file we can read, so Vazud Uduzedar can't open it.</source>
        <translation>“{name}”看起来不是我们能读取的视频文件，所以 Vazud Uduzedar 无法打开它。</translation>
    </message>
    <message>
        <source>These don't look like video files we can read, so Vazud Uduzedar can't open them: {names}.</source>
        <translation>这些文件看起来不是我们能读取的视频文件，所以 Vazud Uduzedar 无法打开它们：{names}。</translation>
    </message>
    <message>
        <source>, and {count} more</source>
        <translation>，以及另外 {count} 个</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Remove this video from the list</source>
        <translation>从列表中移除此视频</translation>
    </message>
    <message>
        <source>Files to glonch</source>
        <translation>待压缩的文件</translation>
    </message>
    <message>
        <source>Getting ready…</source>
        <translation>准备中…</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation>正在停止…</translation>
    </message>
    <message>
        <source>Paused — your computer is free for other work</source>
        <translation>已暂停——你的电脑可以去做别的事了</translation>
    </message>
    <message>
        <source>☕ Big videos can take a while — sometimes hours. Feel free to leave this running in the background.</source>
        <translation>☕ 大视频可能需要一段时间——有时要几个小时。你可以放心让它在后台运行。</translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation>高级设置</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>视频</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>音频</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>编码器</translation>
    </message>
    <message>
        <source>Auto (recommended)</source>
        <translation>自动（推荐）</translation>
    </message>
    <message>
        <source>Checking hardware…</source>
        <translation>正在检测硬件…</translation>
    </message>
    <message>
        <source>Rate control</source>
        <translation>码率控制</translation>
    </message>
    <message>
        <source>CQ — automatic (recommended)</source>
        <translation>CQ — 自动（推荐）</translation>
    </message>
    <message>
        <source>CQ — manual value</source>
        <translation>CQ — 手动设定</translation>
    </message>
    <message>
        <source>VBR (target bitrate)</source>
        <translation>VBR（目标码率）</translation>
    </message>
    <message>
        <source>CBR (constant bitrate)</source>
        <translation>CBR（恒定码率）</translation>
    </message>
    <message>
        <source>CQ value</source>
        <translation>CQ 值</translation>
    </message>
    <message>
        <source>Video bitrate</source>
        <translation>视频码率</translation>
    </message>
    <message>
        <source>2-pass encoding (better bitrate accuracy)</source>
        <translation>两遍编码（码率更精准）</translation>
    </message>
    <message>
        <source>Effort</source>
        <translation>压缩力度</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>快速</translation>
    </message>
    <message>
        <source>Balanced</source>
        <translation>均衡</translation>
    </message>
    <message>
        <source>High</source>
        <translation>高</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>最高</translation>
    </message>
    <message>
        <source>10-bit color (smoother gradients, less compatible)</source>
        <translation>10 位色深（渐变更平滑，兼容性较差）</translation>
    </message>
    <message>
        <source>Keyframes every</source>
        <translation>关键帧间隔</translation>
    </message>
    <message>
        <source> s</source>
        <translation> 秒</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Keep original</source>
        <translation>保持原样</translation>
    </message>
    <message>
        <source>2160p (4K)</source>
        <translation>2160p（4K）</translation>
    </message>
    <message>
        <source>1440p (2K)</source>
        <translation>1440p（2K）</translation>
    </message>
    <message>
        <source>1080p (Full HD)</source>
        <translation>1080p（全高清）</translation>
    </message>
    <message>
        <source>720p (HD)</source>
        <translation>720p（高清）</translation>
    </message>
    <message>
        <source>Output format</source>
        <translation>输出格式</translation>
    </message>
    <message>
        <source>mp4 (plays everywhere)</source>
        <translation>mp4 （随处可播放）</translation>
    </message>
    <message>
        <source>Copy original untouched</source>
        <translation>原样复制</translation>
    </message>
    <message>
        <source>Custom re-encode</source>
        <translation>自定义重新编码</translation>
    </message>
    <message>
        <source>Audio codec</source>
        <translation>音频编码器</translation>
    </message>
    <message>
        <source>Audio bitrate</source>
        <translation>音频码率</translation>
    </message>
    <message>
        <source>Reset settings</source>
        <translation>重置设置</translation>
    </message>
    <message>
        <source>Put every advanced setting back to its default.</source>
        <translation>将所有高级设置恢复为默认值。</translation>
    </message>
    <message>
        <source>Which compression engine to use. Auto picks your graphics card if it can do the job, which is much faster. Hardware options that your machine can't use are greyed out.</source>
        <translation>选择使用哪种压缩引擎。“自动”会在显卡能胜任时使用显卡，速度快得多。本机无法使用的硬件选项显示为灰色。</translation>
    </message>
    <message>
        <source>Constant Quality value. Lower = better quality, bigger file. The valid range depends on the chosen encoder.</source>
        <translation>恒定质量值。数值越低 = 画质越好、文件越大。有效范围取决于所选的编码器。</translation>
    </message>
    <message>
        <source>How hard the encoder works. Higher effort = smaller files at the same quality, but slower.</source>
        <translation>编码器的努力程度。力度越高 = 同等画质下文件越小，但速度更慢。</translation>
    </message>
    <message>
        <source>Keyframe interval. Longer = smaller files, slower seeking.</source>
        <translation>关键帧间隔。间隔越长 = 文件越小，但拖动定位越慢。</translation>
    </message>
    <message>
        <source>Scale the video down to at most this height. The width adjusts automatically to keep the shape. Videos already smaller than the chosen size are left as-is (never upscaled). 'Keep original' leaves the resolution untouched.</source>
        <translation>把视频缩小到不超过此高度。宽度会自动调整以保持画面比例。本来就小于所选尺寸的视频保持不变（绝不放大）。“保持原样”不改变分辨率。</translation>
    </message>
    <message>
        <source>AV1 — software</source>
        <translation>AV1 — 软件编码</translation>
    </message>
    <message>
        <source>AV1 — NVIDIA hardware (fast)</source>
        <translation>AV1 — NVIDIA 硬件（快速）</translation>
    </message>
    <message>
        <source>AV1 — Intel hardware (fast)</source>
        <translation>AV1 — Intel 硬件（快速）</translation>
    </message>
    <message>
        <source>AV1 — AMD hardware (fast)</source>
        <translation>AV1 — AMD 硬件（快速）</translation>
    </message>
    <message>
        <source>HEVC — Apple hardware (fast)</source>
        <translation>HEVC — Apple 硬件（快速）</translation>
    </message>
    <message>
        <source>HEVC — software (more compatible)</source>
        <translation>HEVC — 软件编码（兼容性更好）</translation>
    </message>
    <message>
        <source>HEVC — NVIDIA hardware (fast)</source>
        <translation>HEVC — NVIDIA 硬件（快速）</translation>
    </message>
    <message>
        <source>HEVC — Intel hardware (fast)</source>
        <translation>HEVC — Intel 硬件（快速）</translation>
    </message>
    <message>
        <source>HEVC — AMD hardware (fast)</source>
        <translation>HEVC — AMD 硬件（快速）</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source>Appearance:</source>
        <translation>外观：</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>浅色</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>深色</translation>
    </message>
    <message>
        <source>Text size:</source>
        <translation>文字大小：</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Bigger</source>
        <translation>较大</translation>
    </message>
    <message>
        <source>Play a sound when finished glonching</source>
        <translation>压缩完成时播放提示音</translation>
    </message>
    <message>
        <source>space:</source>
        <translation>，则：</translation>
    </message>
    <message>
        <source>Prompt me</source>
        <translation>询问我</translation>
    </message>
    <message>
        <source>Skip it</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Watch folder</source>
        <translation>监视文件夹</translation>
    </message>
    <message>
        <source>Automatically glonch new videos added to a folder</source>
        <translation>自动压缩新加入文件夹的视频</translation>
    </message>
    <message>
        <source>Drop videos into this folder and they'll be glonched automatically. Finished videos go into a &lt;b&gt;Glonched&lt;/b&gt; folder, and your originals move into a &lt;b&gt;Done&lt;/b&gt; folder so they're never glonched twice.</source>
        <translation>把视频放进这个文件夹，它们就会被自动压缩。完成的视频会放进 &lt;b&gt;Glonched&lt;/b&gt; 文件夹，原始文件会移到 &lt;b&gt;Done&lt;/b&gt; 文件夹，因此绝不会被重复压缩。</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>未选择文件夹</translation>
    </message>
    <message>
        <source>Choose folder…</source>
        <translation>选择文件夹…</translation>
    </message>
    <message>
        <source>Finished file names</source>
        <translation>完成后的文件名</translation>
    </message>
    <message>
        <source>Choose the text added to the end of each glonched file's name. You can include the tokens below in { } and they'll be filled in automatically for each file.</source>
        <translation>选择添加到每个压缩后文件名末尾的文字。你可以用 { } 写入下面的标记，它们会针对每个文件自动填写。</translation>
    </message>
    <message>
        <source>Simple mode:</source>
        <translation>简单模式：</translation>
    </message>
    <message>
        <source>Advanced mode:</source>
        <translation>高级模式：</translation>
    </message>
    <message>
        <source>Simple-mode file names</source>
        <translation>简单模式文件名</translation>
    </message>
    <message>
        <source>Advanced-mode file names</source>
        <translation>高级模式文件名</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>恢复默认</translation>
    </message>
    <message>
        <source>Choose a folder to watch</source>
        <translation>选择要监视的文件夹</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>&lt;b&gt;Simple-mode tokens&lt;/b&gt;&lt;br&gt;&lt;b&gt;{Q}&lt;/b&gt; — the quality number you picked (1–10)&lt;br&gt;&lt;b&gt;{codec}&lt;/b&gt; — the format used: av1 or hevc&lt;br&gt;&lt;br&gt;Example: &lt;i&gt;_glonched-Q{Q}&lt;/i&gt; → &lt;i&gt;myvideo_glonched-Q10.mp4&lt;/i&gt;&lt;br&gt;&lt;br&gt;&lt;b&gt;Extra effort marker&lt;/b&gt;&lt;br&gt;If you tick “Extra effort”, a &lt;b&gt;+&lt;/b&gt; is automatically added to the very end of the name (after your template, before the file extension) so you can tell which files used it:&lt;br&gt;Extra effort off → &lt;i&gt;myvideo_glonched-Q10.mp4&lt;/i&gt;&lt;br&gt;Extra effort on → &lt;i&gt;myvideo_glonched-Q10+.mp4&lt;/i&gt;</source>
        <translation>&lt;b&gt;简单模式标记&lt;/b&gt;&lt;br&gt;&lt;b&gt;{Q}&lt;/b&gt; — 你选择的质量数值（1–10）&lt;br&gt;&lt;b&gt;{codec}&lt;/b&gt; — 使用的格式：av1 或 hevc&lt;br&gt;&lt;br&gt;示例：&lt;i&gt;_glonched-Q{Q}&lt;/i&gt; → &lt;i&gt;myvideo_glonched-Q10.mp4&lt;/i&gt;&lt;br&gt;&lt;br&gt;&lt;b&gt;额外压缩力度标记&lt;/b&gt;&lt;br&gt;如果勾选“额外压缩力度”，文件名的最末尾（在你的模板之后、扩展名之前）会自动加上 &lt;b&gt;+&lt;/b&gt;，方便你分辨哪些文件使用了它：&lt;br&gt;未开启额外压缩力度 → &lt;i&gt;myvideo_glonched-Q10.mp4&lt;/i&gt;&lt;br&gt;开启额外压缩力度 → &lt;i&gt;myvideo_glonched-Q10+.mp4&lt;/i&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Advanced-mode tokens&lt;/b&gt;&lt;br&gt;&lt;b&gt;{codec}&lt;/b&gt; — the codec family: av1 or hevc&lt;br&gt;&lt;b&gt;{cq}&lt;/b&gt; — the manual quality (CQ) value, if you set one&lt;br&gt;&lt;b&gt;{br}&lt;/b&gt; — the video bitrate, e.g. 4000k (VBR/CBR only)&lt;br&gt;&lt;b&gt;{res}&lt;/b&gt; — the height you capped to, e.g. 720p&lt;br&gt;&lt;b&gt;{summary}&lt;/b&gt; — a short auto summary of all your settings, e.g. hevc-cq28-720p&lt;br&gt;&lt;br&gt;Example: &lt;i&gt;_glonched-{summary}&lt;/i&gt; → &lt;i&gt;myvideo_glonched-hevc-cq28-720p.mp4&lt;/i&gt;</source>
        <translation>&lt;b&gt;高级模式标记&lt;/b&gt;&lt;br&gt;&lt;b&gt;{codec}&lt;/b&gt; — 编码格式系列：av1 或 hevc&lt;br&gt;&lt;b&gt;{cq}&lt;/b&gt; — 手动质量（CQ）值（如果你设置了）&lt;br&gt;&lt;b&gt;{br}&lt;/b&gt; — 视频码率，例如 4000k（仅限 VBR/CBR）&lt;br&gt;&lt;b&gt;{res}&lt;/b&gt; — 你限制的高度，例如 720p&lt;br&gt;&lt;b&gt;{summary}&lt;/b&gt; — 自动生成的所有设置简短摘要，例如 hevc-cq28-720p&lt;br&gt;&lt;br&gt;示例：&lt;i&gt;_glonched-{summary}&lt;/i&gt; → &lt;i&gt;myvideo_glonched-hevc-cq28-720p.mp4&lt;/i&gt;</translation>
    </message>
    <message>
        <source>Language, appearance and file-name options</source>
        <translation>语言、外观和文件名选项</translation>
    </message>
    <message>
        <source>To play AV1 videos on this PC you need Microsoft's free AV1 Video Extension. &lt;a href="av1ext" style="color:white;text-decoration:underline;"&gt;Install it from the Microsoft Store&lt;/a&gt;</source>
        <translation>要在这台电脑上播放 AV1 视频，你需要微软免费的 AV1 视频扩展。&lt;a href="av1ext" style="color:white;text-decoration:underline;"&gt;从 Microsoft Store 安装&lt;/a&gt;</translation>
    </message>
    <message>
        <source>“{name}” in the watch folder is a hidden file, so it is left alone.</source>
        <translation>监视文件夹中的“{name}”是隐藏文件，因此不予处理。</translation>
    </message>
    <message>
        <source>“{name}” in the watch folder is named like a video this program made, so it is left alone.</source>
        <translation>监视文件夹中的“{name}”的名称像是本程序生成的视频，因此不予处理。</translation>
    </message>
    <message>
        <source>Look again</source>
        <translation>重新查找</translation>
    </message>
    <message>
        <source>Never tell me again</source>
        <translation>不再提醒</translation>
    </message>
    <message>
        <source>Simple settings</source>
        <translation>简单设置</translation>
    </message>
    <message>
        <source>Switch between choosing a quality level and choosing a target output size.</source>
        <translation>在选择质量等级和选择目标输出大小之间切换。</translation>
    </message>
    <message>
        <source>Extra effort: Want to save more space? It will try harder but take longer.</source>
        <translation>额外力度：想节省更多空间？会更努力地压缩，但耗时更长。</translation>
    </message>
    <message>
        <source>Extra effort: Want better quality at this size? It will try harder but take longer.</source>
        <translation>额外力度：想在这个大小下获得更好的画质？会更努力地压缩，但耗时更长。</translation>
    </message>
    <message>
        <source>Takes longer: analyses the video more thoroughly and lets the encoder work harder. Best for archiving.</source>
        <translation>耗时更长：更彻底地分析视频，并让编码器更努力地工作。最适合存档。</translation>
    </message>
    <message>
        <source>How does this work?</source>
        <translation>这是怎么工作的？</translation>
    </message>
    <message>
        <source>Output options</source>
        <translation>输出选项</translation>
    </message>
    <message>
        <source>Save to:</source>
        <translation>保存到：</translation>
    </message>
    <message>
        <source>Same folder as original</source>
        <translation>与原文件相同的文件夹</translation>
    </message>
    <message>
        <source>Replace original files (old file will be moved to recycle bin)</source>
        <translation>替换原文件（旧文件将移至回收站）</translation>
    </message>
    <message>
        <source>The glonched video takes the original's name (no “_glonched” added), and the original is moved to the Recycle Bin — only after the new file is created and verified. Leave off to keep both files.</source>
        <translation>压缩后的视频沿用原文件名（不加“_glonched”），原文件移至回收站——但只会在新文件创建并核实之后进行。不勾选则两个文件都保留。</translation>
    </message>
    <message>
        <source>After glonching:</source>
        <translation>压缩完成后：</translation>
    </message>
    <message>
        <source>Do nothing</source>
        <translation>什么都不做</translation>
    </message>
    <message>
        <source>Computer goes to sleep</source>
        <translation>电脑进入睡眠</translation>
    </message>
    <message>
        <source>Computer shuts down</source>
        <translation>电脑关机</translation>
    </message>
    <message>
        <source>Handy for big overnight jobs.</source>
        <translation>适合通宵处理的大批任务。</translation>
    </message>
    <message>
        <source>Test mode</source>
        <translation>测试模式</translation>
    </message>
    <message>
        <source>Renders every quality level, with and without extra effort, for each file, and writes testmode_log.txt next to the outputs.</source>
        <translation>为每个文件渲染每个质量等级（普通和额外力度各一次），并在输出文件旁写入 testmode_log.txt。</translation>
    </message>
    <message>
        <source>Start Glonching</source>
        <translation>开始压缩</translation>
    </message>
    <message>
        <source>Open output folder</source>
        <translation>打开输出文件夹</translation>
    </message>
    <message>
        <source>Glonch more videos</source>
        <translation>压缩更多视频</translation>
    </message>
    <message>
        <source>How does Vazud Uduzedar work?</source>
        <translation>Vazud Uduzedar 是怎么工作的？</translation>
    </message>
    <message>
        <source>&lt;p&gt;Vazud Uduzedar re-saves your videos using a newer, smarter compression format (AV1 or HEVC).&lt;/p&gt;&lt;p&gt;Newer formats are much better at packing the same picture into less space — that's how your videos get smaller without looking worse.&lt;/p&gt;&lt;p&gt;Before glonching, it briefly analyzes your video to figure out the best settings for that specific content — so some videos (like calm, everyday footage) compress a lot more than others (like fast action or noisy, detailed scenes).&lt;/p&gt;&lt;p&gt;The trade-offs:&lt;/p&gt;&lt;ul&gt;&lt;li&gt;Glonching takes computer power, so it can be slow on older machines.&lt;/li&gt;&lt;li&gt;Very old TVs, phones or programs may not play the newest formats. Anything from the last few years will be fine.&lt;/li&gt;&lt;/ul&gt;&lt;p&gt;Your original file is not changed, unless you choose to replace it — by default, a new, smaller copy is made next to it and the original stays exactly as it was.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Vazud Uduzedar 会用更新、更聪明的压缩格式（AV1 或 HEVC）重新保存你的视频。&lt;/p&gt;&lt;p&gt;新格式能把同样的画面装进更小的空间——这就是视频变小却不变差的原因。&lt;/p&gt;&lt;p&gt;压缩之前，它会先简单分析你的视频，为这段内容找出最合适的设置——所以有些视频（比如平静的日常片段）能压缩得比其他视频（比如快速动作或噪点多、细节丰富的场景）多得多。&lt;/p&gt;&lt;p&gt;需要权衡的地方：&lt;/p&gt;&lt;ul&gt;&lt;li&gt;压缩需要消耗电脑性能，在较旧的电脑上可能比较慢。&lt;/li&gt;&lt;li&gt;很旧的电视、手机或程序可能无法播放最新的格式。近几年的设备都没问题。&lt;/li&gt;&lt;/ul&gt;&lt;p&gt;除非你选择替换，否则原文件不会被改动——默认情况下，会在原文件旁边生成一个新的、更小的副本，原文件保持原样。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Learn more or download the latest Windows/Mac version at </source>
        <translation>了解更多或下载最新的 Windows/Mac 版本：</translation>
    </message>
    <message>
        <source>Version {version}. Vazud Uduzedar is free software: you may share and change it under the GNU General Public License, version 3 or later ({license}). It comes with no warranty.</source>
        <translation>版本 {version}。Vazud Uduzedar 是自由软件：你可以依据 GNU 通用公共许可证第 3 版或（由你选择）任何更新版本（{license}）分享和修改它。本软件不提供任何担保。</translation>
    </message>
    <message>
        <source>Test mode unlocked. Tick the box next to Start to render every quality level (with and without extra effort) and write testmode_log.txt.</source>
        <translation>测试模式已解锁。勾选“开始”旁边的复选框，即可渲染每个质量等级（普通和额外力度各一次）并写入 testmode_log.txt。</translation>
    </message>
    <message>
        <source>FFmpeg missing</source>
        <translation>缺少 FFmpeg</translation>
    </message>
    <message>
        <source>FFmpeg was not found. Place ffmpeg (and ffprobe) in a 'bin' folder next to the app, or install it on your system PATH.</source>
        <translation>找不到 FFmpeg。请把 ffmpeg（和 ffprobe）放到程序旁边的“bin”文件夹中，或将其安装到系统 PATH 中。</translation>
    </message>
    <message>
        <source>AV1 encoder missing</source>
        <translation>缺少 AV1 编码器</translation>
    </message>
    <message>
        <source>Your FFmpeg build does not include the SVT-AV1 encoder (libsvtav1). A hardware or HEVC encoder will be used instead if available — see the README for the recommended build.</source>
        <translation>你的 FFmpeg 版本不包含 SVT-AV1 编码器（libsvtav1）。如有可用的硬件编码器或 HEVC 编码器，将改用它们——推荐的版本请参阅 README。</translation>
    </message>
    <message>
        <source>Note: this FFmpeg build has no VMAF — using SSIM for quality analysis instead.</source>
        <translation>注意：此 FFmpeg 版本不含 VMAF——改用 SSIM 进行质量分析。</translation>
    </message>
    <message>
        <source>Never show this again?</source>
        <translation>不再显示此提示？</translation>
    </message>
    <message>
        <source>This will permanently hide the AV1 playback warning — even the next time you glonch a video using the “Smaller size” (AV1) format, on this PC. You can still install the AV1 extension any time from the Microsoft Store.</source>
        <translation>这会在这台电脑上永久隐藏 AV1 播放提示——即使下次用“更小体积”（AV1）格式压缩视频也不再显示。你仍然可以随时从 Microsoft Store 安装 AV1 扩展。</translation>
    </message>
    <message>
        <source>Hide this warning for good?</source>
        <translation>永久隐藏此提示？</translation>
    </message>
    <message>
        <source>Reset counter?</source>
        <translation>重置计数器？</translation>
    </message>
    <message>
        <source>Set the lifetime “Total space saved” counter back to zero?</source>
        <translation>要把累计的“共节省空间”计数器清零吗？</translation>
    </message>
    <message>
        <source>Clear analyzing cache?</source>
        <translation>清除分析缓存？</translation>
    </message>
    <message>
        <source>This deletes every saved analysis result. Every video will need to be fully re-analyzed from scratch the next time you glonch it, which takes longer than usual for that first run. Continue?</source>
        <translation>这会删除所有已保存的分析结果。下次压缩时，每个视频都需要从头完整地重新分析，第一次会比平时更久。要继续吗？</translation>
    </message>
    <message>
        <source>Everything has been cleared and all settings reset to their defaults.</source>
        <translation>所有内容均已清除，所有设置已恢复为默认值。</translation>
    </message>
    <message>
        <source>test mode enabled</source>
        <translation>测试模式已启用</translation>
    </message>
    <message>
        <source>Quit Vazud Uduzedar?</source>
        <translation>退出 Vazud Uduzedar？</translation>
    </message>
    <message>
        <source>A video is still being glonched. Quit anyway?</source>
        <translation>还有视频正在压缩。仍然要退出吗？</translation>
    </message>
    <message>
        <source>Stop this video?</source>
        <translation>停止这个视频？</translation>
    </message>
    <message>
        <source>“{name}” is being glonched right now. Stop it and move on to the next video?</source>
        <translation>“{name}”正在压缩中。要停止它并继续处理下一个视频吗？</translation>
    </message>
    <message>
        <source>Choose output folder</source>
        <translation>选择输出文件夹</translation>
    </message>
    <message>
        <source>No folder chosen — kept “Same folder as original”.</source>
        <translation>未选择文件夹——保留“与原文件相同的文件夹”。</translation>
    </message>
    <message>
        <source>Replace originals?</source>
        <translation>替换原文件？</translation>
    </message>
    <message>
        <source>After each video is glonched and verified, the original will be moved to the Recycle Bin. Continue?</source>
        <translation>每个视频压缩并核实之后，原文件将被移至回收站。要继续吗？</translation>
    </message>
    <message>
        <source>Stop glonching?</source>
        <translation>停止压缩？</translation>
    </message>
    <message>
        <source>Stop everything? Progress on the current file will be lost.</source>
        <translation>要全部停止吗？当前文件的进度将会丢失。</translation>
    </message>
    <message>
        <source>Activity Log</source>
        <translation>活动日志</translation>
    </message>
    <message>
        <source>What's happening</source>
        <translation>当前动态</translation>
    </message>
    <message>
        <source>Technical details</source>
        <translation>技术细节</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <source>Open history file</source>
        <translation>打开历史记录文件</translation>
    </message>
    <message>
        <source>Clear saved space counter</source>
        <translation>清零节省空间计数器</translation>
    </message>
    <message>
        <source>Set the lifetime 'Total space saved' counter back to zero.</source>
        <translation>把累计的“共节省空间”计数器清零。</translation>
    </message>
    <message>
        <source>Earlier lines are not shown; “Save log to file” keeps them.</source>
        <translation>较早的内容未显示；“将日志保存到文件”会保留它们。</translation>
    </message>
    <message>
        <source>Save log to file</source>
        <translation>将日志保存到文件</translation>
    </message>
    <message>
        <source>Save the log shown on the current tab to a .txt file.</source>
        <translation>把当前标签页显示的日志保存为 .txt 文件。</translation>
    </message>
    <message>
        <source>Clear this log</source>
        <translation>清空此日志</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Clear analyzing cache</source>
        <translation>清除分析缓存</translation>
    </message>
    <message>
        <source>Delete all saved analysis results so every video is fully re-analyzed from scratch on its next glonch.</source>
        <translation>删除所有已保存的分析结果，下次压缩时每个视频都会从头完整地重新分析。</translation>
    </message>
    <message>
        <source>Clear watch folder</source>
        <translation>清除监视文件夹记录</translation>
    </message>
    <message>
        <source>Forget which files the watch folder has already handled so eligible videos are processed again. This deletes no files and does not touch your Glonched or Done folders — it only resets what the app remembers.</source>
        <translation>忘记监视文件夹已经处理过哪些文件，让符合条件的视频重新处理。这不会删除任何文件，也不会动你的 Glonched 或 Done 文件夹——只会重置程序记住的内容。</translation>
    </message>
    <message>
        <source>Clear and reset everything</source>
        <translation>清除并重置所有内容</translation>
    </message>
    <message>
        <source>Erase ALL logs, the saved-space counter, history and the analyzing cache, and reset every setting to its default. Cannot be undone.</source>
        <translation>清除所有日志、节省空间计数器、历史记录和分析缓存，并把所有设置恢复为默认值。无法撤销。</translation>
    </message>
    <message>
        <source>Clear history?</source>
        <translation>清除历史记录？</translation>
    </message>
    <message>
        <source>Erase your saved glonch history?
This can't be undone.</source>
        <translation>要清除已保存的压缩历史记录吗？
此操作无法撤销。</translation>
    </message>
    <message>
        <source>Couldn't save log</source>
        <translation>无法保存日志</translation>
    </message>
    <message>
        <source>The log couldn't be saved:
{err}</source>
        <translation>无法保存日志：
{err}</translation>
    </message>
    <message>
        <source>Log saved to {path}</source>
        <translation>日志已保存到 {path}</translation>
    </message>
    <message>
        <source>Clear and reset everything?</source>
        <translation>清除并重置所有内容？</translation>
    </message>
    <message>
        <source>This erases ALL logs, the total-space-saved counter, your glonch history and the analyzing cache, and resets every setting (theme, language, text size and all others) back to its default.</source>
        <translation>这会清除所有日志、共节省空间计数器、你的压缩历史记录和分析缓存，并把所有设置（主题、语言、文字大小及其他所有设置）恢复为默认值。</translation>
    </message>
    <message>
        <source>This cannot be undone. Continue?</source>
        <translation>此操作无法撤销。要继续吗？</translation>
    </message>
    <message>
        <source>View activity log</source>
        <translation>查看活动日志</translation>
    </message>
    <message>
        <source>Save space by shrinking your videos. Keep the quality you want.</source>
        <translation>缩小视频，节省空间，画质由你决定。</translation>
    </message>
    <message>
        <source>Original on the left, result on the right; drag the line to compare</source>
        <translation>左边是原片，右边是结果；拖动分隔线进行对比</translation>
    </message>
    <message>
        <source>Original frame</source>
        <translation>原片</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Decoding the frame…</source>
        <translation>正在解码这一帧…</translation>
    </message>
    <message>
        <source>Frame {n} of {total} · {time}</source>
        <translation>第 {n} 帧，共 {total} 帧 · {time}</translation>
    </message>
    <message>
        <source>Quality: {n}</source>
        <translation>质量：{n}</translation>
    </message>
    <message>
        <source>Score: {metric} {score}</source>
        <translation>评分：{metric} {score}</translation>
    </message>
    <message>
        <source>Before: {size}</source>
        <translation>压缩前：{size}</translation>
    </message>
    <message>
        <source>After: {size}</source>
        <translation>压缩后：{size}</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>适应窗口</translation>
    </message>
    <message>
        <source>Show the whole frame</source>
        <translation>显示整帧画面</translation>
    </message>
    <message>
        <source>One pixel of the video on one pixel of the screen</source>
        <translation>视频的一个像素对应屏幕上的一个像素</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>帧</translation>
    </message>
    <message>
        <source>Lowest scores:</source>
        <translation>评分最低处：</translation>
    </message>
    <message>
        <source>Moments:</source>
        <translation>时刻：</translation>
    </message>
    <message>
        <source>A stretch where the score was lowest</source>
        <translation>评分最低的一段</translation>
    </message>
    <message>
        <source>Space saved over time: {size} across {n} videos</source>
        <translation>随时间节省的空间：{n} 个视频共 {size}</translation>
    </message>
    <message>
        <source>{date} · saved {size}</source>
        <translation>{date} · 节省 {size}</translation>
    </message>
    <message>
        <source>Total saved</source>
        <translation>累计节省</translation>
    </message>
    <message>
        <source>Saved per file</source>
        <translation>每个文件节省</translation>
    </message>
    <message>
        <source>Nothing glonched yet — every video you shrink adds to this picture.</source>
        <translation>还没有压缩任何视频——每压缩一个视频，这张图都会多一笔。</translation>
    </message>
    <message>
        <source>All videos: less than a minute left</source>
        <translation>全部视频：剩余不到 1 分钟</translation>
    </message>
    <message>
        <source>All videos: about {n} min left</source>
        <translation>全部视频：大约还剩 {n} 分钟</translation>
    </message>
    <message>
        <source>All videos: about {h} h {min} min left</source>
        <translation>全部视频：大约还剩 {h} 小时 {min} 分钟</translation>
    </message>
    <message>
        <source>Couldn't clear the analyzing cache: {err}</source>
        <translation>无法清除分析缓存：{err}</translation>
    </message>
    <message>
        <source>Couldn't open the folder</source>
        <translation>无法打开文件夹</translation>
    </message>
    <message>
        <source>The output folder couldn't be opened:
{path}</source>
        <translation>无法打开输出文件夹：
{path}</translation>
    </message>
    <message>
        <source>Add videos</source>
        <translation>添加视频</translation>
    </message>
    <message>
        <source>Looking for videos…</source>
        <translation>正在查找视频…</translation>
    </message>
    <message>
        <source>Looking into {count} file…</source>
        <translation>正在查看 {count} 个文件…</translation>
    </message>
    <message>
        <source>Looking into {count} files…</source>
        <translation>正在查看 {count} 个文件…</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>对比</translation>
    </message>
    <message>
        <source>See the original and the result side by side</source>
        <translation>将原视频与压缩结果并排查看</translation>
    </message>
    <message>
        <source>Reading the video…</source>
        <translation>正在读取视频…</translation>
    </message>
    <message>
        <source>Compare the original and the result</source>
        <translation>对比原视频与压缩结果</translation>
    </message>
    <message>
        <source>Video to compare</source>
        <translation>要对比的视频</translation>
    </message>
</context>
</TS>
